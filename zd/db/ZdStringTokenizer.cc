/*
 * Splits the whole text in the constructor, then hands out pointers into the stored tokens while
 * an index moves forward.
 */
#include "zd/db/ZdStringTokenizer.h"

#include <cstring>

#include "zd/ZdException.h"

ZdStringTokenizer::ZdStringTokenizer(const char* text, const char* separators, char quote) {
  if (text == nullptr) text = "";
  if (separators == nullptr) separators = "";
  std::string token;
  bool quoted = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (quote != '\0' && *p == quote) {
      quoted = !quoted;
    } else if (!quoted && std::strchr(separators, *p) != nullptr) {
      tokens_.push_back(token);
      token.clear();
    } else {
      token += *p;
    }
  }
  if (quoted) {
    throw ZdStringTokenizerException("Unbalanced quote in tokenized text", "ZdStringTokenizer");
  }
  // No separator follows the last token, so it is stored here; "a;" thus gives "a" and an empty
  // token.
  tokens_.push_back(token);
}

const char* ZdStringTokenizer::GetNextToken() {
  if (next_ >= tokens_.size()) return nullptr;
  return tokens_[next_++].c_str();
}
