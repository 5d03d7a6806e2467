#include <gtest/gtest.h>

#include <chrono>

#include "support/secret_forms.hpp"
#include "util/secret_masker.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv {
namespace {

using test::base64;
using test::jsonEscaped;
using test::percentEncoded;
using test::shlexQuoted;

// The password as the stand-ins of a DAM administrator print it: characters
// that every encoding treats differently.
const std::string kSecret = "Adm1n/p\xc3\xa4ss&<>'!*()~+ x\"\\z";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  util::replaceAll(text, from, to);
  return text;
}

// Base64 of `before`, the secret and `after`, as `base64` prints it wrapped at
// `width` columns (0: one line), with what masking must leave of it: every
// character that encodes a byte of the secret masked, each line on its own.
struct Encoded {
  std::string text;
  std::string masked;
};
Encoded base64Around(std::string_view before, std::string_view after, size_t width) {
  std::string data = std::string(before) + kSecret + std::string(after);
  std::string encoded = base64(data, false, true);
  size_t first = before.size();
  size_t last = first + kSecret.size() - 1;
  size_t begin = 4 * (first / 3) + first % 3;
  size_t end = 4 * (last / 3) + last % 3 + 2;
  // Padding right after the secret's characters goes with them.
  if (size_t pad = encoded.find('='); pad != std::string::npos && end >= pad) {
    end = encoded.size();
  }
  Encoded out;
  bool masking = false;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (width != 0 && i != 0 && i % width == 0) {
      out.text += '\n';
      out.masked += '\n';
      masking = false;
    }
    out.text += encoded[i];
    if (i < begin || i >= end) {
      out.masked += encoded[i];
      masking = false;
    } else if (!masking) {
      out.masked += "***";
      masking = true;
    }
  }
  return out;
}

// Decoded, then matched: the password in each form that common programs
// print is masked, and only it.
TEST(SecretMasker, MasksTheSecretInEveryEncoding) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const std::string sixty(60, 'w');
  Encoded wrapped = base64Around(sixty, "tail of the file", 76);
  Encoded offsetOne = base64Around("u", "!", 0);
  Encoded offsetTwo = base64Around("us", "", 0);
  const Case cases[] = {
      {"as it is", "password: " + kSecret + ".", "password: ***."},
      {"json.dumps", "{\"p\": \"" + jsonEscaped(kSecret, false) + "\"}", "{\"p\": \"***\"}"},
      {"Go encoding/json", "{\"p\":\"" + jsonEscaped(kSecret, true) + "\"}", "{\"p\":\"***\"}"},
      {"JSON with \\/", "[\"" + replaced(jsonEscaped(kSecret, false), "/", "\\/") + "\"]",
       "[\"***\"]"},
      {"urllib.parse.quote", "GET /?p=" + percentEncoded(kSecret, "_.-~/") + "&n=1",
       "GET /?p=***&n=1"},
      {"encodeURIComponent", "p=" + percentEncoded(kSecret, "-_.!~*'()") + ";", "p=***;"},
      {"form encoding", "p=" + replaced(percentEncoded(kSecret, " "), " ", "+"), "p=***"},
      {"shlex.quote", "run " + shlexQuoted(kSecret) + " now", "run '***' now"},
      {"shell-quoted twice", "bash -c " + util::shellQuote("x=" + util::shellQuote(kSecret)),
       "bash -c 'x='\\''***'\\'''"},
      {"base64", "Basic " + base64(kSecret, false, true), "Basic ***"},
      {"base64url", "t=" + base64(kSecret, true, false) + ".sig", "t=***.sig"},
      {"base64 at offset 1", offsetOne.text, offsetOne.masked},
      {"base64 at offset 2", offsetTwo.text, offsetTwo.masked},
      {"base64 wrapped at 76", wrapped.text, wrapped.masked},
      {"a piece of 8", "tail: " + kSecret.substr(kSecret.size() - 8), "tail: ***"},
      {"a piece of 7 stays", "part " + kSecret.substr(0, 7) + ".",
       "part " + kSecret.substr(0, 7) + "."},
      {"nothing", "Process exited with status 1", "Process exited with status 1"},
  };
  util::SecretMasker masker({kSecret});
  for (const auto& c : cases) {
    EXPECT_EQ(masker.mask(c.text, "***"), c.want) << c.name;
  }
}

// The wrapped block's second line alone shows only the password's tail: the
// lines are masked as one block, and a line end inside it is kept.
TEST(SecretMasker, WrappedBase64SecondLineIsMaskedWithTheFirst) {
  Encoded wrapped = base64Around(std::string(55, 'w'), "", 76);
  ASSERT_NE(wrapped.text.find('\n'), std::string::npos);
  util::SecretMasker masker({kSecret});
  std::string masked = masker.mask(wrapped.text, "***");
  EXPECT_EQ(masked, wrapped.masked);
  EXPECT_EQ(util::split(masked, '\n').size(), util::split(wrapped.text, '\n').size());
}

// A secret shorter than 6 characters is masked only as a whole token; from 6
// characters on anywhere.
TEST(SecretMasker, ShortSecretsOnlyAsWholeTokens) {
  struct Case {
    std::string secret;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"x", "Process exited", "Process exited"},
      {"x", "password x accepted", "password *** accepted"},
      {"x", "p=x&q=1", "p=***&q=1"},
      {"x", "{\"p\":\"\\u0078\"}", "{\"p\":\"***\"}"},
      {"abcde", "abcdef and abcde", "abcdef and ***"},
      {"a-b", "a-b", "***"},
      {"it's", "p=" + util::shellQuote("it's") + ";", "p='***';"},
      {"qwerty", "xqwertyx", "x***x"},
      {"1234567", "id 9912345678", "id 99***8"},
  };
  for (const auto& c : cases) {
    util::SecretMasker masker({c.secret});
    EXPECT_EQ(masker.mask(c.text, "***"), c.want) << c.secret << " in " << c.text;
  }
  // Decoded base64 is noise in which a short token turns up by chance.
  util::SecretMasker one({"a"});
  EXPECT_EQ(one.mask("YSBhIGEgYSBhIGEgYQ==", "***"), "YSBhIGEgYSBhIGEgYQ==");
}

// Masking stays linear: with a 3 MB secret a line takes no longer to mask
// than with a short one, where matching each line against every form of the
// secret took seconds.
TEST(SecretMasker, LinearInTheTextWithAHugeSecret) {
  std::string huge;
  huge.reserve(3 * 1024 * 1024);
  for (size_t i = 0; huge.size() < 3 * 1024 * 1024; ++i) {
    huge += fmt::format("{:x}-", i * 2654435761u);
  }
  auto masker = util::secretMaskerFor({huge, "short-pw"});
  EXPECT_EQ(util::secretMaskerFor({huge, "short-pw"}), masker);
  auto start = std::chrono::steady_clock::now();
  std::string line = "Waiting for the service to answer (attempt 12 of 60), short-pw ok";
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(masker->mask(line, "***"),
              "Waiting for the service to answer (attempt 12 of 60), *** ok");
  }
  EXPECT_EQ(masker->mask("v=" + huge.substr(1000, 5000) + ";", "***"), "v=***;");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace gorv
