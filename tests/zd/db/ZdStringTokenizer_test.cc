/*
 * Checks splitting on a delimiter with an optional quote character: a quoted delimiter stays
 * inside its token, the quotes are dropped, and empty fields count as tokens.
 */
#include "zd/db/ZdStringTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zd/ZdException.h"

namespace {

std::vector<std::string> Tokens(const char* text) {
  ZdStringTokenizer tokenizer(text, ";", '"');
  std::vector<std::string> out;
  while (tokenizer.HasMoreTokens()) out.push_back(tokenizer.GetNextToken());
  // The count must still equal the number handed out once the tokenizer is drained, so it cannot
  // be a count of those remaining.
  EXPECT_EQ(static_cast<long>(out.size()), tokenizer.GetNumTokens());
  return out;
}

TEST(ZdStringTokenizerTest, SplitsAndUnquotes) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Flag;\"A flag\";1;1", {"Flag", "A flag", "1", "1"}},
      {"Flag;\"semi;colon\";3;2", {"Flag", "semi;colon", "3", "2"}},
      {"a;;b", {"a", "", "b"}},
      {"", {""}},
      {"one", {"one"}},
      {"a;", {"a", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(ZdStringTokenizerTest, UnbalancedQuoteIsAnError) {
  // The constructor itself throws, before a token is asked for.
  EXPECT_THROW(ZdStringTokenizer("a;\"b;c", ";", '"'), ZdStringTokenizerException);
}

TEST(ZdStringTokenizerTest, NextTokenAfterTheLastIsNull) {
  ZdStringTokenizer tokenizer("x", ";");
  EXPECT_STREQ(tokenizer.GetNextToken(), "x");
  EXPECT_EQ(tokenizer.GetNextToken(), nullptr);
}

}  // namespace
