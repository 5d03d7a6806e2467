#include "api.hpp"

#include <charconv>

namespace gorv::standin {

Reply Reply::json(int status, OrderedJson document) {
  Reply reply;
  reply.status = status;
  reply.document = std::move(document);
  return reply;
}

Reply Reply::error(int status, const std::string& message) {
  return json(status, OrderedJson{{"api_message", message}});
}

Reply Reply::empty(int status) {
  Reply reply;
  reply.status = status;
  reply.contentType.clear();
  return reply;
}

std::string ApiCall::query(const std::string& name) const {
  return request.has_param(name) ? request.get_param_value(name) : "";
}

bool ApiCall::hasQuery(const std::string& name) const {
  return request.has_param(name);
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (end > start) {
      parts.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return parts;
}

std::optional<int> parseNumber(const std::string& text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

OrderedJson results(OrderedJson list) {
  return OrderedJson{{"results", std::move(list)}};
}

Outcome<const Json*> objectMember(const Json& object, const std::string& key) {
  auto it = object.is_object() ? object.find(key) : object.end();
  if (!object.is_object() || it == object.end() || !it->is_object()) {
    return failure("The request body needs the object " + key + ".");
  }
  return &*it;
}

Outcome<std::string> textMember(const Json& object, const std::string& key,
                                const std::string& fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return fallback;
  }
  if (!it->is_string()) {
    return failure(key + " must be a text.");
  }
  return it->get<std::string>();
}

Outcome<bool> flagMember(const Json& object, const std::string& key, bool fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return fallback;
  }
  if (!it->is_boolean()) {
    return failure(key + " must be true or false.");
  }
  return it->get<bool>();
}

Outcome<bool> textFlagMember(const Json& object, const std::string& key, bool fallback) {
  auto value = textMember(object, key);
  if (!value) {
    return failure(key + " must be the text \"true\" or \"false\".");
  }
  if (value->empty() && object.find(key) == object.end()) {
    return fallback;
  }
  if (*value != "true" && *value != "false") {
    return failure(key + " must be the text \"true\" or \"false\".");
  }
  return *value == "true";
}

Project* callerProject(ApiCall& call) {
  return call.caller.company->findProject(call.path.at("project"));
}

Reply projectNotFound(ApiCall& call) {
  return Reply::error(404, "Project " + call.path.at("project") + " not found.");
}

}  // namespace gorv::standin
