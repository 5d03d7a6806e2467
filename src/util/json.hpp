// The conventions of every JSON file the program keeps: two-space indentation,
// no line end after the closing brace, members in declaration order (ordered
// documents) or sorted by bytes (sorted documents), optional HTML-safe escapes,
// and member names matched without regard to case on reading.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace gorv::util {

using Json = nlohmann::json;                 // members sorted by bytes
using OrderedJson = nlohmann::ordered_json;  // members in insertion order

enum class Escape { Plain, HtmlSafe };

// Indented text of a document, without a trailing line end.
std::string dumpJson(const Json& document, Escape escape = Escape::Plain);
std::string dumpJson(const OrderedJson& document, Escape escape = Escape::Plain);

// Parses without throwing; the error names nothing but the parser's complaint.
Result<Json> parseJson(std::string_view text);
// The parser's reason for refusing a text, with its line and column, as one
// printable line: without the parser's error code and without the text it last
// read, which may be a secret of the file.
std::string jsonParseReason(std::string_view what);
// Reads and parses a stored file: the reading error, or "Invalid <what> file
// content (<path>)" with a line end when the text is no JSON.
Result<Json> readJsonFile(const std::string& path, std::string_view what);
Result<OrderedJson> parseOrderedJson(std::string_view text);

// Member lookup: an exact match first, then the first match ignoring case.
const Json* findMember(const Json& object, std::string_view key);

// The JSON type name used in decoding messages ("text", "number", ...).
std::string typeName(const Json& value);

// Reads typed members off an object, matching names without regard to case.
// A member of the wrong type is recorded as an error and leaves the target as it
// was; a missing or null member leaves the target too. `where` names the record
// in messages.
class JsonReader {
 public:
  JsonReader(const Json& object, std::string where);

  bool has(std::string_view key) const;
  const Json* member(std::string_view key) const;
  void text(std::string_view key, std::string& out);
  void flag(std::string_view key, bool& out);
  void integer(std::string_view key, long long& out);
  void integer(std::string_view key, int& out);
  void texts(std::string_view key, std::vector<std::string>& out);
  // An object member to decode further, or nullptr when absent or null.
  const Json* object(std::string_view key);
  // An array member to decode further, or nullptr when absent or null.
  const Json* array(std::string_view key);
  void typeError(std::string_view key, std::string_view expected, const Json& got);

  bool ok() const { return error_.empty(); }
  Result<void> result() const;

 private:
  const Json& object_;
  std::string where_;
  std::string error_;
};

// Writers for records whose empty members are left out.
void putText(OrderedJson& object, const char* key, const std::string& value);
void putFlag(OrderedJson& object, const char* key, bool value);

}  // namespace gorv::util
