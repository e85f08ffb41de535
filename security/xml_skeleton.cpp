#include "security/xml_skeleton.h"

#include <cstring>
#include <string_view>

namespace w6 {
namespace {

// Bytes of a file with a little look-ahead and the offset of the next byte.
class TByteSource {
 public:
  explicit TByteSource(TBinaryFile& file) : file_(file), buffer_(kSize) {}

  int Get() {
    if (!Fill(1)) return -1;
    ++offset_;
    return buffer_[pos_++];
  }

  // True (and the bytes consumed) when the next bytes are `text`.
  bool Take(std::string_view text) {
    if (!Fill(text.size()) || std::memcmp(buffer_.data() + pos_, text.data(), text.size()) != 0) {
      return false;
    }
    pos_ += text.size();
    offset_ += static_cast<int64_t>(text.size());
    return true;
  }

  int64_t Offset() const { return offset_; }

 private:
  static constexpr size_t kSize = 256 * 1024;

  bool Fill(size_t need) {
    if (end_ - pos_ >= need) return true;
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    end_ += file_.Read(std::span(buffer_.data() + end_, buffer_.size() - end_));
    return end_ - pos_ >= need;
  }

  TBinaryFile& file_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  int64_t offset_ = 0;
};

// Copies bytes up to and including `terminator`, or to the end of the file.
void CopyThrough(TByteSource& in, std::string& out, std::string_view terminator) {
  for (int c; (c = in.Get()) >= 0;) {
    out.push_back(static_cast<char>(c));
    if (out.size() >= terminator.size() &&
        std::string_view(out).substr(out.size() - terminator.size()) == terminator) {
      return;
    }
  }
}

// Skips CDATA content up to "]]>" and answers where the content ends.
int64_t SkipCData(TByteSource& in, bool& terminated) {
  int tail = 0;  // how many of "]]" have just been seen
  for (int c; (c = in.Get()) >= 0;) {
    if (c == '>' && tail == 2) {
      terminated = true;
      return in.Offset() - 3;
    }
    tail = c == ']' ? std::min(tail + 1, 2) : 0;
  }
  terminated = false;
  return in.Offset();
}

// A start or end tag, or a declaration such as DOCTYPE: up to the '>' that lies outside quotes
// (and, for declarations, outside the bracketed internal subset).
void CopyTag(TByteSource& in, std::string& out) {
  char quote = 0;
  int depth = 0;
  for (int c; (c = in.Get()) >= 0;) {
    out.push_back(static_cast<char>(c));
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = static_cast<char>(c);
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth <= 0) {
      return;
    }
  }
}

}  // namespace

TXmlSkeleton BuildXmlSkeleton(TBinaryFile& file) {
  TXmlSkeleton skeleton;
  std::string& out = skeleton.text;
  TByteSource in(file);
  for (int c; (c = in.Get()) >= 0;) {
    out.push_back(static_cast<char>(c));
    if (c != '<') continue;
    if (in.Take("![CDATA[")) {
      TXmlSkeleton::Range range;
      range.begin = in.Offset();
      bool terminated = false;
      range.end = SkipCData(in, terminated);
      out += "![CDATA[" + std::to_string(skeleton.sections.size());
      if (terminated) out += "]]>";
      skeleton.sections.push_back(range);
    } else if (in.Take("!--")) {
      out += "!--";
      CopyThrough(in, out, "-->");
    } else if (in.Take("?")) {
      out += "?";
      CopyThrough(in, out, "?>");
    } else {
      CopyTag(in, out);
    }
  }
  return skeleton;
}

}  // namespace w6
