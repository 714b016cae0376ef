// The record view: the record at the selector, its values, times, satellite, operating
// mode and power rails, the counter beside the selector and the selector's range.
#pragma once

#include "core/limits.h"
#include "core/record_store.h"
#include "ui/limit_marks.h"
#include "ui/main_controls.h"

namespace bt {

class RecordView {
 public:
  // Sets the selector up: from 1, at 1, and followed only once the user lets go of it.
  // limits: the operator's, kept by the caller for the view's life.
  RecordView(const MainControls& controls, const Limits& limits);

  // The methods take the records on show; null while a load's worker holds them, when
  // there is nothing to show.
  // The record the selector stands at, with its counter; beyond the records the view keeps
  // what it shows. With no records at all it shows none: no values, times, satellite,
  // mode or rails.
  void ShowSelected(const RecordStore* records);
  void ShowNoRecord();
  void ShowRecord(int index, const RecordStore* records);
  // The counter "#value / record count".
  void ShowCounter(int value, const RecordStore* records);
  // The selector's maximum follows the record count; with no records it cannot move and
  // shows nothing.
  void SetSelectorMaximum(int maximum);
  int SelectorMaximum() const { return selectorMaximum_; }

 private:
  const MainControls& controls_;
  const Limits& limits_;
  LimitMarks marks_;
  int selectorMaximum_ = 0;
};

}  // namespace bt
