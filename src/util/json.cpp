/*
 * Turns JSON text into documents and back, and reads typed values out of them. Both parse
 * functions share one template that checks the nesting before the library builds anything and
 * turns the library's exceptions into a Result. A JsonReader wraps one object: its getters find
 * members through findMember, write to the caller's variables and keep the first type mismatch, so
 * a run of reads needs a single result() check at the end.
 */
#include "util/json.hpp"

#include "util/ansi.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv::util {

namespace {

std::string htmlSafe(std::string text) {
  // '<', '>' and '&' occur only inside strings in a dumped document.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

template <class J>
std::string dump(const J& document, Escape escape) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the library's default would throw.
  std::string text = document.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
  return escape == Escape::HtmlSafe ? htmlSafe(std::move(text)) : text;
}

// Nothing the program reads nests more than a few levels; deeper documents are
// refused before the recursive walks over them (decoding, masking, writing)
// could run out of stack.
constexpr int kMaxNesting = 512;

// A single pass with a counter, without recursion. Brackets inside strings don't count, and a
// backslash there hides the next character, so that \" doesn't end the string. 512 open levels
// pass and the 513th refuses the text; unbalanced closers are left for the parser to reject.
bool nestedTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) {
        return true;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

template <class J>
Result<J> parse(std::string_view text) {
  if (nestedTooDeep(text)) {
    return fail(fmt::format("document nested deeper than {} levels", kMaxNesting));
  }
  try {
    return J::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace

std::string dumpJson(const Json& document, Escape escape) {
  return dump(document, escape);
}
std::string dumpJson(const OrderedJson& document, Escape escape) {
  return dump(document, escape);
}

std::string jsonParseReason(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (size_t end = what.find("] "); end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
  }
  if (size_t lastRead = what.find("; last read:"); lastRead != std::string_view::npos) {
    what = what.substr(0, lastRead);
  }
  return printable(what);
}

Result<Json> parseJson(std::string_view text) {
  return parse<Json>(text);
}
Result<OrderedJson> parseOrderedJson(std::string_view text) {
  return parse<OrderedJson>(text);
}

// The pass ignoring case runs only when the exact search fails. Members are sorted by bytes, so
// with "PORT" and "Port" present a search for "port" gives "PORT". The pointer leads into the
// document and is valid only while that member lives.
const Json* findMember(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  if (auto it = object.find(key); it != object.end()) {
    return &*it;
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalsIgnoreCase(it.key(), key)) {
      return &it.value();
    }
  }
  return nullptr;
}

std::string typeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "text";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "object";
    case Json::value_t::null:
      return "null";
    default:
      return "value";
  }
}

// Holds a reference, not a copy: the object must outlive the reader.
JsonReader::JsonReader(const Json& object, std::string where)
    : object_(object), where_(std::move(where)) {}

bool JsonReader::has(std::string_view key) const {
  return findMember(object_, key) != nullptr;
}

// An explicit null counts as missing here, while has() answers true for it.
const Json* JsonReader::member(std::string_view key) const {
  const Json* value = findMember(object_, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

void JsonReader::typeError(std::string_view key, std::string_view expected, const Json& got) {
  // Later mismatches don't replace the first. When text() meets a number under "host" and where_
  // is "server", the message is "cannot decode number into server.host of type text".
  if (error_.empty()) {
    error_ =
        fmt::format("cannot decode {} into {}.{} of type {}", typeName(got), where_, key, expected);
  }
}

void JsonReader::text(std::string_view key, std::string& out) {
  if (const Json* v = member(key)) {
    if (v->is_string()) {
      out = v->get<std::string>();
    } else {
      typeError(key, "text", *v);
    }
  }
}

void JsonReader::flag(std::string_view key, bool& out) {
  if (const Json* v = member(key)) {
    if (v->is_boolean()) {
      out = v->get<bool>();
    } else {
      typeError(key, "boolean", *v);
    }
  }
}

void JsonReader::integer(std::string_view key, long long& out) {
  if (const Json* v = member(key)) {
    // True for signed and unsigned integers alike; 3.0 is a float and is refused.
    if (v->is_number_integer()) {
      out = v->get<long long>();
    } else {
      typeError(key, "integer", *v);
    }
  }
}

void JsonReader::integer(std::string_view key, int& out) {
  // Starts from the present value, so that a missing, null or mistyped member writes the same
  // number back.
  long long value = out;
  integer(key, value);
  out = static_cast<int>(value);
}

void JsonReader::texts(std::string_view key, std::vector<std::string>& out) {
  const Json* v = array(key);
  if (v == nullptr) {
    return;
  }
  // Collected apart, so that one bad item leaves the target untouched; an empty list does clear
  // it.
  std::vector<std::string> values;
  for (const auto& item : *v) {
    if (!item.is_string()) {
      typeError(key, "list of texts", item);
      return;
    }
    values.push_back(item.get<std::string>());
  }
  out = std::move(values);
}

// nullptr also stands for a wrong type, but then the error is recorded and ok() turns false.
const Json* JsonReader::object(std::string_view key) {
  const Json* v = member(key);
  if (v != nullptr && !v->is_object()) {
    typeError(key, "object", *v);
    return nullptr;
  }
  return v;
}

const Json* JsonReader::array(std::string_view key) {
  const Json* v = member(key);
  if (v != nullptr && !v->is_array()) {
    typeError(key, "list", *v);
    return nullptr;
  }
  return v;
}

Result<void> JsonReader::result() const {
  if (error_.empty()) {
    return {};
  }
  return fail(error_);
}

void putText(OrderedJson& object, const char* key, const std::string& value) {
  if (!value.empty()) {
    object[key] = value;
  }
}

void putFlag(OrderedJson& object, const char* key, bool value) {
  if (value) {
    object[key] = true;
  }
}

Result<Json> readJsonFile(const std::string& path, std::string_view what) {
  auto content = readFile(path);
  if (!content) {
    // The whole Error goes on, kind included, so that a caller can still act on it.
    return fail(content.error());
  }
  auto document = parseJson(*content);
  if (!document) {
    Error invalid{fmt::format("Invalid {} file content ({})\n", what, path)};
    invalid.hint = jsonParseReason(document.error().message);
    return fail(std::move(invalid));
  }
  return document;
}

}  // namespace gorv::util
