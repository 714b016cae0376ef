// Channel selection and the chart of the selected channel over all current records.
#pragma once

#include <QString>

#include "core/limits.h"
#include "core/record_store.h"
#include "ui/channel_chart.h"
#include "ui/main_controls.h"

namespace bt {

class ChartView {
 public:
  // limits: the operator's, kept by the caller for the view's life.
  ChartView(const MainControls& controls, ChannelChart& chart, const Limits& limits);

  int SelectedChannel() const { return selectedChannel_; }
  // The methods take the records on show; null while a load's worker holds them.
  // Makes channel index the selected one: its value box highlighted, the others'
  // selectors off, the chart titled after it and showing all its rows.
  void SelectChannel(int index, const RecordStore* records);
  // Charts channel over all records, as bars or a line as the toggle says; the zoom stays.
  void Plot(int channel, const RecordStore* records);
  // The tool tip of a chart row: the record's number, time and value of the channel
  // charted, as the record view tells it; empty without such a record.
  QString RowToolTip(int row, const RecordStore* records) const;
  // Marks the record on display on the chart.
  void MarkRecord(int row) { chart_.SetMarkedRow(row); }

 private:
  const MainControls& controls_;
  ChannelChart& chart_;
  const Limits& limits_;
  int selectedChannel_ = 0;
  // The channel charted last and its unit, for the tool tips.
  int chartedChannel_ = -1;
  QString chartedUnit_;
};

}  // namespace bt
