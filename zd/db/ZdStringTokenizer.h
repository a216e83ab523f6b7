// ZdStringTokenizer splits a text into tokens at separator characters, taking
// text between quote characters literally (a separator inside quotes belongs
// to the token; the quotes themselves are dropped).
//
// Structure files use it for "UserFlag%d" values: name;"description";mask;width.
// Empty tokens count: "a;;b" gives three tokens, the middle one empty, and an
// empty text gives one empty token, so callers can check the number of parts.
//
// The tokenizer copies the text; it owns every token it hands out.
#ifndef ZD_DB_ZDSTRINGTOKENIZER_H_
#define ZD_DB_ZDSTRINGTOKENIZER_H_

#include <string>
#include <vector>

class ZdStringTokenizer {
 public:
  // Splits `text` (null reads as empty) at any character of `separators`;
  // `quote` (0 for none) opens and closes a literal run.
  // Throws ZdStringTokenizerException (module "ZdStringTokenizer") for a
  // quote that is never closed.
  ZdStringTokenizer(const char* text, const char* separators, char quote = '"');

  long GetNumTokens() const { return static_cast<long>(tokens_.size()); }
  // REQUIRES: 0 <= index < GetNumTokens(). The text lives as long as the
  // tokenizer.
  const char* GetToken(long index) const { return tokens_.at(index).c_str(); }

  // Sequential access: true while tokens remain; GetNextToken returns the next
  // one, or null after the last.
  bool HasMoreTokens() const { return next_ < tokens_.size(); }
  const char* GetNextToken();

 private:
  std::vector<std::string> tokens_;  // in text order, quotes removed
  size_t next_ = 0;                  // index of the token GetNextToken returns
};

#endif  // ZD_DB_ZDSTRINGTOKENIZER_H_
