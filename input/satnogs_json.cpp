// The database's JSON answer of the frame downloads: a list of objects with "timestamp"
// and "frame", bare or as the "results" of a page. Read through the library's event
// interface, so that no more than one value is held at a time.
#include <iterator>
#include <string_view>

#include <nlohmann/json.hpp>

#include "input/satnogs_parts.h"

namespace bt::satnogs {
namespace {

constexpr std::size_t kMaxValueBytes = SatnogsCollection::kMaxLineBytes;

class JsonReader {
 public:
  JsonReader(Input& in, Frames& frames) : in_(in), frames_(frames) {}

  // Characters of the input as the parser asks for them. It stops (the parser sees the
  // end, and reports an error) when one value runs past kMaxValueBytes, since the
  // library keeps a whole string in memory. A parse restarted after a value the library
  // cannot hold (kReplay) first serves the few characters that reopen the list.
  template <bool kReplay>
  class Chars {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Chars() = default;
    explicit Chars(JsonReader* reader) : reader_(reader) {}
    reference operator*() const {
      if constexpr (kReplay) {
        if (reader_->replayAt_ < reader_->replay_.size()) return reader_->replay_[reader_->replayAt_];
      }
      return reader_->in_.buffer[reader_->in_.begin];
    }
    Chars& operator++() {
      if constexpr (kReplay) {
        if (reader_->replayAt_ < reader_->replay_.size()) {
          ++reader_->replayAt_;
          return *this;
        }
      }
      ++reader_->in_.begin;
      ++reader_->run_;
      return *this;
    }
    Chars operator++(int) {
      Chars before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Chars& other) const { return AtEnd() == other.AtEnd(); }

   private:
    bool AtEnd() const {
      if (reader_ == nullptr) return true;
      if constexpr (kReplay) {
        if (reader_->replayAt_ < reader_->replay_.size()) return false;
      }
      if (reader_->run_ > kMaxValueBytes) {
        reader_->tooLong_ = true;
        return true;
      }
      return !reader_->in_.Fill();
    }
    JsonReader* reader_ = nullptr;
  };

  JsonCounts Read() {
    start_ = in_.Position();
    nlohmann::json::sax_parse(Chars<false>(this), Chars<false>(), this);
    while (restart_) {
      restart_ = false;
      replayAt_ = 0;
      // Positions stay those of the whole input: the replayed characters stand in front.
      start_ = in_.Position() - replay_.size();
      nlohmann::json::sax_parse(Chars<true>(this), Chars<true>(), this);
    }
    return std::move(counts_);
  }

  // ---- Events ----
  using json = nlohmann::json;
  bool null() { return Scalar(); }
  bool boolean(bool) { return Scalar(); }
  bool number_integer(json::number_integer_t) { return Scalar(); }
  bool number_unsigned(json::number_unsigned_t) { return Scalar(); }
  bool number_float(json::number_float_t, const std::string&) { return Scalar(); }
  bool binary(json::binary_t&) { return Scalar(); }
  bool string(std::string& value) {
    if (InEntry() && depth_ == entryDepth_ && member_ == Member::Observer) {
      observer_.swap(value);
      member_ = Member::Other;
      run_ = 0;
      return true;
    }
    if (InEntry() && depth_ == entryDepth_ && member_ != Member::Other) {
      (member_ == Member::Timestamp ? timestamp_ : frame_).swap(value);
      (member_ == Member::Timestamp ? hasTimestamp_ : hasFrame_) = true;
      member_ = Member::Other;
      run_ = 0;
      return true;
    }
    return Scalar();
  }

  bool start_object(std::size_t) {
    Value();
    if (depth_ == 0) {
      topObject_ = true;
    } else if (depth_ == listDepth_) {
      entryDepth_ = depth_ + 1;
      hasTimestamp_ = hasFrame_ = badMember_ = false;
      observer_.clear();
      member_ = Member::Other;
    }
    ++depth_;
    return true;
  }
  bool end_object() {
    run_ = 0;
    if (InEntry() && depth_ == entryDepth_) Entry();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    const bool list = (depth_ == 0) || (topObject_ && depth_ == 1 && resultsNext_);
    Value();
    if (depth_ == listDepth_) ++counts_.skipped;  // an item that is no object
    ++depth_;
    if (list) {
      listDepth_ = depth_;
      counts_.sawList = true;
    }
    return true;
  }
  bool end_array() {
    run_ = 0;
    if (depth_ == listDepth_) listDepth_ = -1;
    --depth_;
    return true;
  }
  bool key(std::string& name) {
    run_ = 0;
    if (depth_ == 1 && topObject_) resultsNext_ = name == "results";
    if (InEntry() && depth_ == entryDepth_) {
      member_ = name == "timestamp" ? Member::Timestamp : name == "frame" ? Member::Frame : Member::Other;
      // The receiving station matters only to whoever watches each beacon (the archive).
      if (member_ == Member::Other && frames_.Observed() && name == "observer") member_ = Member::Observer;
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    if (!in_.Failed() && !tooLong_ && SkipUnholdableItem(position, token, error)) return false;  // restart_ is set
    // A failed read is told as such; the JSON cut off by it is not at fault.
    if (in_.Failed()) return false;
    const std::uint64_t at = start_ + position;
    counts_.error = tooLong_ ? "a value longer than " + std::to_string(kMaxValueBytes) + " bytes near byte " +
                                   std::to_string(at)
                             : "not valid JSON at byte " + std::to_string(at);
    if (InEntry() || depth_ == listDepth_) ++counts_.skipped;  // the object in hand, and whatever followed
    return false;
  }

 private:
  enum class Member { Other, Timestamp, Frame, Observer };

  // Valid JSON the library refuses to hold: a number beyond a double (1e400, or hundreds
  // of digits) and a lone UTF-16 surrogate escape. Only the list item holding it is lost:
  // its characters are passed over, and the parse starts again in front of whatever
  // follows it, as if the item had been a 0 (skipped as an item that is no object).
  // False where the rest cannot be found, which then ends the file as any error does.
  bool SkipUnholdableItem(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    const bool overflow = error.id == 406;
    const bool surrogate =
        error.id == 101 && std::string_view(error.what()).find("surrogate U+") != std::string_view::npos;
    if (!overflow && !surrogate) return false;
    if (listDepth_ < 0 || depth_ < listDepth_) return false;  // outside the list: no item to drop
    // The lexer took one character past a number before it saw the number's end.
    const std::uint64_t taken = in_.Position() - start_;
    if (taken > position) in_.begin -= static_cast<std::size_t>(taken - position);
    if (!SkipToItemEnd(depth_ - listDepth_, surrogate && !StringClosed(token))) return false;
    // An item that is an array was counted when it began; the 0 in its place counts it now.
    if (!InEntry() && depth_ > listDepth_) --counts_.skipped;
    replay_ = topObject_ ? R"({"results":[0)" : "[0";
    depth_ = 0;
    topObject_ = resultsNext_ = false;
    listDepth_ = entryDepth_ = -1;
    member_ = Member::Other;
    run_ = 0;
    restart_ = true;
    return true;
  }

  // Whether a string token the lexer gave up in ("..." with its escapes as written) was
  // already closed by its quote.
  static bool StringClosed(std::string_view token) {
    for (std::size_t i = 1; i < token.size(); ++i) {
      if (token[i] == '\\') {
        ++i;
      } else if (token[i] == '"') {
        return true;
      }
    }
    return false;
  }

  // Passes over the rest of a list item, `open` objects and arrays deep and maybe inside a
  // string, up to the comma or bracket that follows it (left unread). False at the end.
  bool SkipToItemEnd(int open, bool inString) {
    bool escaped = false;
    for (; in_.Fill(); ++in_.begin) {
      const char c = in_.buffer[in_.begin];
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          inString = false;
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++open;
      } else if (c == '}' || c == ']' || c == ',') {
        if (open == 0) return true;
        if (c != ',') --open;
      }
    }
    return false;
  }

  bool InEntry() const { return entryDepth_ > 0; }

  // Any value: the member it belongs to has it now.
  void Value() {
    run_ = 0;
    resultsNext_ = false;
    // Not a string (an observer that is none is only not known).
    if (InEntry() && depth_ == entryDepth_ && (member_ == Member::Timestamp || member_ == Member::Frame)) badMember_ = true;
    if (InEntry() && depth_ == entryDepth_) member_ = Member::Other;
  }
  bool Scalar() {
    Value();
    if (depth_ == listDepth_) ++counts_.skipped;  // an item that is no object
    return true;
  }

  void Entry() {
    entryDepth_ = -1;
    SatnogsTime time = 0;
    frames_.station = observer_;
    const bool ok = hasTimestamp_ && hasFrame_ && !badMember_ &&
                    ParseSatnogsTime(timestamp_, time) == timestamp_.size() &&
                    frames_.Add(time, frame_.data(), frame_.size());
    if (ok) {
      ++counts_.frames;
    } else {
      ++counts_.skipped;
    }
  }

  Input& in_;
  Frames& frames_;
  JsonCounts counts_;
  std::uint64_t start_ = 0;
  std::size_t run_ = 0;  // characters since the parser's last event
  bool tooLong_ = false;
  bool restart_ = false;  // a list item was dropped; parse again from replay_
  std::string replay_;    // reopens the list in front of the input, as the parse restarts
  std::size_t replayAt_ = 0;
  int depth_ = 0;
  bool topObject_ = false;
  bool resultsNext_ = false;  // the next value is the top object's "results"
  int listDepth_ = -1;        // depth inside the list of entries
  int entryDepth_ = -1;       // depth inside the entry being read
  Member member_ = Member::Other;
  bool hasTimestamp_ = false, hasFrame_ = false, badMember_ = false;
  std::string timestamp_, frame_;
  std::string observer_;  // the entry's station, read only when beacons are watched
};

}  // namespace

JsonCounts ReadJson(Input& in, Frames& frames) { return JsonReader(in, frames).Read(); }

}  // namespace bt::satnogs
