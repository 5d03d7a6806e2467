/*
 * Checks the session code from the bottom up without a server: sealing and random values first,
 * then API keys and credentials, then the store file with its loader and deleter, and last the
 * printed forms. An API key is plain text until Encrypt turns it into hex of the sealed bytes, and
 * it stays sealed in the file and in loaded sessions until Decrypt or apiCredentials opens it in
 * place. Tests that use files work in a temporary directory and often compare raw text, since the
 * exact layout and an untouched file are part of what is promised.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <re2/re2.h>
#include <cctype>
#include <set>

#include "crypto/crypto.hpp"
#include "session/session.hpp"
#include "session/session_deleter.hpp"
#include "session/session_loader.hpp"
#include "session/session_printer.hpp"
#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "support/process.hpp"
#include "util/base64.hpp"
#include "util/strings.hpp"

namespace gorv {
namespace {

using session::ApiKey;
using session::Session;

// Sets just the stored fields; Password, AccountKey and CsrfToken keep their defaults, and a test
// that needs them sets them itself.
Session makeSession(std::string instance, std::string company, std::string user,
                    std::optional<ApiKey> key = std::nullopt) {
  Session session;
  session.Instance = std::move(instance);
  session.Company = std::move(company);
  session.User = std::move(user);
  session.ApiKey = std::move(key);
  return session;
}

// The mask drops the file type bits that st_mode also holds, so a regular file with mode 0100600
// compares equal to 0600.
mode_t storeModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// Captures what the print functions write to standard output.
class OutCapture {
 public:
  // The output belongs to the whole process, so the previous writer is kept and put back later.
  // sink_ has its initializer and is declared first, so it exists before this body hands it over.
  OutCapture() : previous_(IOStreams::process().Out().Writer_()) {
    IOStreams::process().Out().SetOutput(sink_);
  }
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
  ~OutCapture() { IOStreams::process().Out().SetOutput(previous_); }
  const std::string& text() const { return sink_->text; }

 private:
  std::shared_ptr<StringWriter> sink_ = std::make_shared<StringWriter>();
  std::shared_ptr<Writer> previous_;
};

TEST(Crypto, SealsWithAFreshNonce) {
  const crypto::Key key = crypto::deriveKey("passphrase");
  auto first = crypto::Encrypt("api-key-123", key);
  auto second = crypto::Encrypt("api-key-123", key);
  ASSERT_TRUE(first && second);
  // Sealing adds 28 bytes to the text, so 11 characters become 39. The first 12 are the nonce,
  // which must differ between calls even for equal text and key.
  EXPECT_EQ(first->size(), 11u + 28u);
  EXPECT_NE(*first, *second);
  EXPECT_NE(first->substr(0, 12), second->substr(0, 12));
  EXPECT_EQ(*crypto::Decrypt(*first, key), "api-key-123");
  EXPECT_EQ(*crypto::Decrypt(*second, key), "api-key-123");
  auto empty = crypto::Encrypt("", key);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*crypto::Decrypt(*empty, key), "");
}

TEST(Crypto, RejectsShortDamagedOrForeignData) {
  const crypto::Key key = crypto::deriveKey("passphrase");
  auto sealed = crypto::Encrypt("api-key-123", key);
  ASSERT_TRUE(sealed);

  // One byte less than the 12-byte nonce, which gets its own message.
  auto shortText = crypto::Decrypt(std::string(11, 'x'), key);
  ASSERT_FALSE(shortText);
  EXPECT_EQ(shortText.error().message, "Invalid encrypted text");

  // The nonce alone, with nothing sealed behind it, is long enough for the length check above but
  // must still fail.
  EXPECT_FALSE(crypto::Decrypt(sealed->substr(0, 12), key));
  EXPECT_FALSE(crypto::Decrypt(*sealed, crypto::deriveKey("another passphrase")));
  std::string damaged = *sealed;
  // Flips one bit at index 14, just behind the nonce. Decrypt has to notice the change and fail,
  // not return altered text.
  damaged[14] = static_cast<char>(damaged[14] ^ 1);
  EXPECT_FALSE(crypto::Decrypt(damaged, key));
}

TEST(Crypto, KeyIsTheSha256OfThePassphrase) {
  // The digest of "abc" is a published SHA-256 example, so this checks the function against an
  // outside value and not against itself.
  crypto::Key abc = crypto::deriveKey("abc");
  EXPECT_EQ(crypto::hexEncode(std::string(abc.begin(), abc.end())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(crypto::sessionStoreKey(), crypto::deriveKey(GORV_SESSION_PASSPHRASE));
  // Digits of both cases are accepted. The length 3 is given because the expected text begins with
  // a zero byte, which would otherwise end it at once.
  EXPECT_EQ(*crypto::hexDecode("00FFa0"), std::string("\x00\xff\xa0", 3));
  // An odd number of digits and characters outside hex are errors, not partial results.
  EXPECT_FALSE(crypto::hexDecode("abc"));
  EXPECT_FALSE(crypto::hexDecode("zz"));
}

// RFC 2202's first and second HMAC-SHA1 cases, with keys and digests given
// in base64 as hashed known_hosts lines give them.
TEST(Crypto, HmacSha1OfBase64DecodedKeys) {
  EXPECT_EQ(crypto::hexEncode(
                *crypto::hmacSha1(util::base64Decode("CwsLCwsLCwsLCwsLCwsLCwsLCws="), "Hi There")),
            "b617318655057264e28bc0b6fb378c8ef146be00");
  EXPECT_EQ(crypto::hexEncode(*crypto::hmacSha1("Jefe", "what do ya want for nothing?")),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  // Either alphabet decodes; the padding or any other character ends the data.
  EXPECT_EQ(util::base64Decode("-_8="), util::base64Decode("+/8"));
  // Decoding stops at the first '=', so the second group adds nothing; reading on would give
  // "hihi".
  EXPECT_EQ(util::base64Decode("aGk=!aGk="), "hi");
}

// Generated database passwords: 20 characters, 5 digits and 15 letters, no
// character twice, fresh each time, digits in any position and both letter cases.
TEST(Crypto, RandomPasswordsHaveTheirShapeAndVary) {
  // These collect over all 200 rounds, because variety shows only across passwords, while length,
  // digit count and repeats are checked for each one.
  std::set<std::string> seen;
  std::set<size_t> digitPositions;
  bool lower = false;
  bool upper = false;
  for (int i = 0; i < 200; ++i) {
    auto password = crypto::randomPassword(20, 5);
    ASSERT_TRUE(password) << password.error().message;
    ASSERT_EQ(password->size(), 20u);
    size_t digits = 0;
    for (size_t at = 0; at < password->size(); ++at) {
      // The character functions are undefined for negative values, which a plain char can hold,
      // hence the unsigned type.
      auto c = static_cast<unsigned char>((*password)[at]);
      ASSERT_TRUE(std::isalnum(c)) << *password;
      if (std::isdigit(c)) {
        ++digits;
        digitPositions.insert(at);
      }
      lower = lower || std::islower(c);
      upper = upper || std::isupper(c);
    }
    EXPECT_EQ(digits, 5u) << *password;
    // A set drops repeats, so 20 members out of 20 characters means that none occurs twice.
    EXPECT_EQ(std::set<char>(password->begin(), password->end()).size(), 20u) << *password;
    seen.insert(*password);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Shuffled: over 200 passwords a digit lands in every one of the 20 places.
  EXPECT_EQ(digitPositions.size(), 20u);
  EXPECT_TRUE(lower && upper);

  // Every digit and every letter at once; more than the alphabet can give is an error.
  auto all = crypto::randomPassword(62, 10);
  // 62 is 10 digits plus 26 lower-case and 26 upper-case letters, the most that can be had without
  // a repeat.
  ASSERT_TRUE(all);
  EXPECT_EQ(std::set<char>(all->begin(), all->end()).size(), 62u);
  // Three ways to ask too much: 11 digits where 10 exist, 60 - 5 = 55 letters where 52 exist, and
  // more digits than the password has places.
  EXPECT_FALSE(crypto::randomPassword(20, 11));
  EXPECT_FALSE(crypto::randomPassword(60, 5));
  EXPECT_FALSE(crypto::randomPassword(4, 5));
}

TEST(Crypto, RandomVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto uuid = crypto::newUuidV4();
    ASSERT_TRUE(uuid);
    // The pattern pins the version digit to 4 and the first digit of the fourth group to 8, 9, a
    // or b, which a plain random hex string would often miss.
    EXPECT_TRUE(RE2::FullMatch(
        *uuid, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
        << *uuid;
    seen.insert(*uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
  auto bytes = crypto::randomBytes(32);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 32u);
}

TEST(SessionApiKey, EncryptsToLowerHexAndBack) {
  ApiKey key{"k-1", "plain-key"};
  ASSERT_TRUE(key.Encrypt());
  // 9 characters plus the 28 added bytes make 37, and each byte takes two hex digits, so 74 in
  // all.
  EXPECT_EQ(key.Key.size(), 2u * (28u + 9u));
  EXPECT_EQ(key.Key.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string sealed = key.Key;

  ApiKey upper{"k-1", sealed};
  // Encrypt writes lower case, but Decrypt must also read the same digits in upper case.
  for (char& c : upper.Key) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  ASSERT_TRUE(upper.Decrypt());
  EXPECT_EQ(upper.Key, "plain-key");
  ASSERT_TRUE(key.Decrypt());
  EXPECT_EQ(key.Key, "plain-key");
}

TEST(SessionApiKey, FailedDecryptLeavesTheKey) {
  ApiKey other{"", "x"};
  ASSERT_TRUE(other.Encrypt());
  std::string foreignSealed = other.Key;
  // Hex digit 30 belongs to byte 15, behind the 12-byte nonce, so the sealed part is what gets
  // damaged. Choosing between 'a' and 'b' makes sure that the digit really changes.
  foreignSealed[30] = foreignSealed[30] == 'a' ? 'b' : 'a';

  // The rows cover each stage that can fail: text that is not hex, hex that is too short, and
  // well-formed hex whose content does not decrypt. A key that is already plain fails in the same
  // way.
  struct Case {
    std::string key;
    std::string error;  // empty: any error
  } cases[] = {
      {"0011223344556677889900", "Invalid encrypted text"},  // 11 bytes
      {"not hex at all", ""},
      {"abc", ""},
      {foreignSealed, ""},
      {"plain-key-after-first-request", ""},
  };
  for (const auto& c : cases) {
    ApiKey key{"k", c.key};
    auto result = key.Decrypt();
    ASSERT_FALSE(result) << c.key;
    if (!c.error.empty()) {
      EXPECT_EQ(result.error().message, c.error);
    }
    // Callers rely on this: after a failed Decrypt the key is still the text it was before, so it
    // can be used as it stands.
    EXPECT_EQ(key.Key, c.key);
  }
}

TEST(SessionCredentials, CarryThePlainKeyUnlessAnAccountKeyIsSet) {
  ApiKey sealed{"k-1", "plain-key"};
  ASSERT_TRUE(sealed.Encrypt());
  // apiCredentials decrypts the session's own key, so a second call meets plain text. That attempt
  // fails, leaves the key alone and sends it as it is, which the "decrypted before" row checks.
  // With an account key set, the API key is not opened at all.
  struct Case {
    const char* name;
    std::string accountKey;
    std::optional<ApiKey> apiKey;
    std::string sentKey;    // the credentials' API key
    std::string storedKey;  // the session's key afterwards
  } cases[] = {
      {"stored key", "", sealed, "plain-key", "plain-key"},
      {"decrypted before", "", ApiKey{"k-1", "plain-key"}, "plain-key", "plain-key"},
      {"not decryptable", "", ApiKey{"k-1", "abc"}, "abc", "abc"},
      {"account key set", "AK", sealed, sealed.Key, sealed.Key},
      {"no key", "", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    // Built anew for each row, since the call below may change the key inside it.
    Session session{"https://g.example.com", "acme", "alice", c.apiKey, "pw", c.accountKey, "tok"};
    auto credentials = session::apiCredentials(session);
    EXPECT_EQ(credentials.Instance, "https://g.example.com") << c.name;
    EXPECT_EQ(credentials.User, "alice") << c.name;
    EXPECT_EQ(credentials.AccountKey, c.accountKey) << c.name;
    EXPECT_EQ(credentials.CsrfToken, "tok") << c.name;
    EXPECT_EQ(credentials.ApiKey, c.sentKey) << c.name;
    // Read after the call, to see whether the key in the session was opened or left sealed.
    EXPECT_EQ(session.ApiKey ? session.ApiKey->Key : "", c.storedKey) << c.name;
  }
}

TEST(SessionStore, WrittenBytes) {
  test::TempDir dir;
  std::string path = dir.sub("api_keys.json");
  Session first = makeSession("https://g.example.com", "acme", "alice", ApiKey{"k-1", "plain"});
  // These three are set so that their absence from the file means something: password and account
  // key are not written, and the token's member appears but stays empty.
  first.Password = "pw";
  first.AccountKey = "AK";
  first.CsrfToken = "run-only";
  ASSERT_TRUE(first.ApiKey->Encrypt());
  Session second = makeSession("g2", "beta", "bob");
  Session third = makeSession("g3", "c", "carol", ApiKey{"", "plain3"});
  ASSERT_TRUE(third.ApiKey->Encrypt());

  ASSERT_TRUE(session::saveSessions(path, {first, second, third}));
  // The file holds login keys, so only its owner may read or write it.
  EXPECT_EQ(storeModeOf(path), 0600u);
  std::string text = test::readText(path);
  // Sealed text differs on every run, so it is swapped for fixed marks before the whole file is
  // compared.
  util::replaceAll(text, first.ApiKey->Key, "<sealed1>");
  util::replaceAll(text, third.ApiKey->Key, "<sealed3>");
  // A session without a key is written as null, while a key without identifier just lacks the uuid
  // member. The text ends at the bracket, with no final newline.
  EXPECT_EQ(text, R"([
  {
    "instance": "https://g.example.com",
    "company": "acme",
    "user": "alice",
    "api_key": {
      "uuid": "k-1",
      "key": "<sealed1>"
    },
    "CsrfToken": ""
  },
  {
    "instance": "g2",
    "company": "beta",
    "user": "bob",
    "api_key": null,
    "CsrfToken": ""
  },
  {
    "instance": "g3",
    "company": "c",
    "user": "carol",
    "api_key": {
      "key": "<sealed3>"
    },
    "CsrfToken": ""
  }
])");

  auto loaded = session::SessionLoaderService({}, {{"apiKeysPath", path}}).LoadAll();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[0].ApiKey->Key, first.ApiKey->Key);  // still sealed
  EXPECT_TRUE((*loaded)[0].Password.empty());
  EXPECT_TRUE((*loaded)[0].AccountKey.empty());
  EXPECT_FALSE((*loaded)[1].ApiKey);
  ASSERT_TRUE((*loaded)[0].ApiKey->Decrypt());
  EXPECT_EQ((*loaded)[0].ApiKey->Key, "plain");

  // No sessions give an empty list, which the loader can read back, and not an empty file, which
  // it rejects.
  ASSERT_TRUE(session::saveSessions(path, {}));
  EXPECT_EQ(test::readText(path), "[]");
}

TEST(SessionLoader, FiltersMatchExactly) {
  test::TempDir dir;
  std::string path = dir.sub("api_keys.json");
  ASSERT_TRUE(session::saveSessions(
      path, {makeSession("https://a", "b", "u1"), makeSession("https://a", "c", "u2"),
             makeSession("https://a", "b", "u3"), makeSession("https://z", "b", "u4")}));
  struct Case {
    std::map<std::string, std::string> attrs;
    std::vector<std::string> users;
  } cases[] = {
      {{{"instance", "https://a"}, {"company", "b"}}, {"u1", "u3"}},
      {{{"instance", "https://a"}, {"company", ""}}, {"u1", "u2", "u3"}},
      {{{"instance", "https://a/"}, {"company", "b"}}, {}},
      {{{"instance", "https://A"}}, {}},
      {{{"company", "b"}, {"user", "u4"}}, {"u4"}},
      {{}, {"u1", "u2", "u3", "u4"}},
  };
  for (const auto& c : cases) {
    auto found = session::SessionLoaderService(c.attrs, {{"apiKeysPath", path}}).Load();
    ASSERT_TRUE(found);
    std::vector<std::string> users;
    for (const auto& session : *found) {
      users.push_back(session.User);
    }
    EXPECT_EQ(users, c.users);
  }

  auto missing =
      session::SessionLoaderService({}, {{"apiKeysPath", dir.sub("none.json")}}).LoadAll();
  // A store that does not exist yet means no sessions, unlike an existing file with no content,
  // which is an error.
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST(SessionLoader, DamagedStoreIsAnError) {
  // The entries range from text that is not JSON to valid JSON of the wrong shape: an object
  // instead of a list, a string instead of a session, or a member of the wrong type.
  const char* damaged[] = {
      "",
      "[",
      "{}",
      R"({"instance":"a"})",
      R"(["a"])",
      R"([{"instance":5}])",
      R"([{"instance":"a","api_key":"k"}])",
      R"([{"api_key":{"key":7}}])",
  };
  for (const char* content : damaged) {
    test::TempDir dir;
    std::string path = dir.sub("api_keys.json");
    test::writeText(path, content);
    EXPECT_FALSE(session::SessionLoaderService({}, {{"apiKeysPath", path}}).LoadAll()) << content;
    // Without an API key there is nothing to revoke, so the failure below can only come from
    // reading the store. Delete must stop there and not write a new list over content it could not
    // understand.
    Session target = makeSession("a", "b", "u");
    EXPECT_FALSE(session::SessionDeleterService(target, {{"apiKeysPath", path}}).Delete())
        << content;
    EXPECT_EQ(test::readText(path), content);
  }
  // Member names match without regard to case; null entries are empty sessions.
  test::TempDir dir;
  std::string path = dir.sub("api_keys.json");
  test::writeText(path, R"([{"Instance":"a","COMPANY":"b","api_key":null}, null])");
  auto loaded = session::SessionLoaderService({}, {{"apiKeysPath", path}}).LoadAll();
  ASSERT_TRUE(loaded);
  // The null entry is kept as a session of its own and not dropped, so the list has two.
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].Instance, "a");
  EXPECT_EQ((*loaded)[0].Company, "b");
}

TEST(SessionDeleter, RemovesEveryUserOfTheInstanceAndCompany) {
  test::TempDir dir;
  std::string path = dir.sub("api_keys.json");
  // u1 and u3 share the instance and company to be deleted. u2 differs in the company and u4 only
  // in a trailing slash, and both must stay.
  ASSERT_TRUE(session::saveSessions(
      path, {makeSession("https://a", "b", "u1"), makeSession("https://a", "c", "u2"),
             makeSession("https://a", "b", "u3"), makeSession("https://a/", "b", "u4")}));
  // No API key: nothing to revoke on the server, the store is still cleaned.
  session::SessionDeleterService deleter(makeSession("https://a", "b", "u1"),
                                         {{"apiKeysPath", path}});
  ASSERT_TRUE(deleter.Delete());
  auto left = session::SessionLoaderService({}, {{"apiKeysPath", path}}).LoadAll();
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0].User, "u2");
  EXPECT_EQ((*left)[1].User, "u4");
  // Rewriting the store must not loosen its permissions.
  EXPECT_EQ(storeModeOf(path), 0600u);

  std::string only = dir.sub("only.json");
  ASSERT_TRUE(session::saveSessions(only, {makeSession("https://a", "b", "u1")}));
  // The user "other" is not in the file, yet the record of u1 goes, since only instance and
  // company are compared. deleteFromFile is the cleaning step by itself.
  ASSERT_TRUE(session::SessionDeleterService(makeSession("https://a", "b", "other"),
                                             {{"apiKeysPath", only}})
                  .deleteFromFile());
  // Removing the last session leaves a file with an empty list, not a missing file.
  EXPECT_EQ(test::readText(only), "[]");
}

TEST(SessionPrinter, ShortAndLongFormsGiveTheirTextPrintingNothing) {
  ApiKey key{"k-1", "plain-secret"};
  ASSERT_TRUE(key.Encrypt());
  // Kept to check later that the sealed text neither shows in the output nor changed in the
  // caller's sessions.
  std::string sealed = key.Key;
  std::vector<Session> sessions{makeSession("https://g", "acme", "alice", key),
                                makeSession("g2", "beta", "bob")};
  // Has to be in place before the first Text() call, because the test also claims that nothing is
  // printed along the way.
  OutCapture out;
  auto shortForm = session::SessionPrinterService(sessions, {}).Text();
  EXPECT_EQ(
      shortForm.lines,
      (std::vector<std::string>{
          "\tLogged in as " + color::HB("alice") + " to " + color::HB("https://g/acme") + ".\n",
          "\tLogged in as " + color::HB("bob") + " to " + color::HB("g2/beta") + ".\n"}));
  // Each form fills one side of the result: the short form gives lines and no json, the long form
  // json and no lines.
  EXPECT_FALSE(shortForm.json);
  auto longForm = session::SessionPrinterService(sessions, {.Long = true}).Text();
  EXPECT_TRUE(longForm.lines.empty());
  ASSERT_TRUE(longForm.json);
  // Same layout as the store file, except that the key is replaced by "***". The session without a
  // key still shows null, so a reader can tell the two apart.
  EXPECT_EQ(*longForm.json, R"([
  {
    "instance": "https://g",
    "company": "acme",
    "user": "alice",
    "api_key": {
      "uuid": "k-1",
      "key": "***"
    },
    "CsrfToken": ""
  },
  {
    "instance": "g2",
    "company": "beta",
    "user": "bob",
    "api_key": null,
    "CsrfToken": ""
  }
])");
  EXPECT_EQ(longForm.json->find(sealed), std::string::npos);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(sessions[0].ApiKey->Key, sealed);  // the caller's records stay as they were
}

}  // namespace
}  // namespace gorv
