// Reading JSON text with the RapidJSON reader.
//
// JsonInput is the reader's input stream over a byte range. RapidJSON's own
// string stream needs a terminating NUL and lets the reader work on a local
// copy of its position while it reads a string or a number, so a handler
// called at that moment would see a stale offset. Here Tell() is always the
// live byte offset from the start of the text: a handler called for a value
// sees the offset just past that value.
//
// Peek() gives '\0' at the end, as the reader expects; a NUL byte inside the
// text peeks alike, so a parse must be checked to have reached the end (see
// SkipJsonBlanks).
#ifndef KIRO_DNSAPI_JSON_INPUT_H_
#define KIRO_DNSAPI_JSON_INPUT_H_

#include <cassert>
#include <cstddef>
#include <string_view>

namespace kiro::dnsapi {

class JsonInput {
 public:
  using Ch = char;

  explicit JsonInput(std::string_view text) : text_(text) {}

  Ch Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  Ch Take() { return pos_ < text_.size() ? text_[pos_++] : '\0'; }
  size_t Tell() const { return pos_; }
  std::string_view text() const { return text_; }

  // Writing is for in-situ parsing, which is never used on this stream.
  Ch* PutBegin() {
    assert(false);
    return nullptr;
  }
  void Put(Ch /*c*/) { assert(false); }
  void Flush() { assert(false); }
  size_t PutEnd(Ch* /*begin*/) {
    assert(false);
    return 0;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// True for the blanks of JSON: space, tab, line feed, carriage return.
inline bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offset of the first byte from `pos` on that is not a JSON blank, or
// text.size() when there is none.
inline size_t SkipJsonBlanks(std::string_view text, size_t pos) {
  while (pos < text.size() && IsJsonBlank(text[pos])) ++pos;
  return pos;
}

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_JSON_INPUT_H_
