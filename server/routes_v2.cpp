// Version 2 of the API (JSON:API documents): bots.
#include "api.hpp"

namespace gorv::standin {
namespace {

// Reply::json builds the reply, and only the content type is replaced afterwards, because JSON:API
// has its own media type.
Reply jsonApi(int status, OrderedJson document) {
  Reply reply = Reply::json(status, std::move(document));
  reply.contentType = "application/vnd.api+json";
  return reply;
}

// The message is given twice: in the errors array that JSON:API defines, with the status as text,
// and as a plain api_message member.
Reply jsonApiError(int status, const std::string& detail) {
  OrderedJson error{{"status", std::to_string(status)}, {"detail", detail}};
  return jsonApi(status,
                 OrderedJson{{"errors", OrderedJson::array({error})}, {"api_message", detail}});
}

// The short name serves as the id too, which is also the value that getBot looks for in its path.
OrderedJson botDocument(const Bot& bot) {
  return OrderedJson{{"data",
                      {{"type", "bots"},
                       {"id", bot.shortName},
                       {"attributes",
                        {{"short-name", bot.shortName},
                         {"company-admin", bot.companyAdmin},
                         {"override-zelta-account", bot.overrideZeltaAccount}}}}}};
}

// Runs while handleApi holds the state lock, so the search for a duplicate and the insertion below
// cannot be split by another request.
Reply createBot(State& state, ApiCall& call) {
  auto data = objectMember(call.body, "data");
  if (!data) {
    return jsonApiError(422, data.error());
  }
  auto attributes = objectMember(**data, "attributes");
  if (!attributes) {
    return jsonApiError(422, attributes.error());
  }
  auto shortName = textMember(**attributes, "short-name");
  auto companyAdmin = flagMember(**attributes, "company-admin", false);
  auto overrideAccount = flagMember(**attributes, "override-zelta-account", false);
  if (!shortName || !companyAdmin || !overrideAccount) {
    // Several members may be wrong at once, but one is reported: the short name first, then
    // company-admin, then override-zelta-account.
    return jsonApiError(422, !shortName      ? shortName.error()
                             : !companyAdmin ? companyAdmin.error()
                                             : overrideAccount.error());
  }
  if (!validShortName(*shortName)) {
    return jsonApiError(422, "Short name is invalid");
  }
  for (const auto& bot : state.bots) {
    // Names are unique per company. Two companies may each have a bot called deploy.
    if (bot.shortName == *shortName && bot.company == call.caller.company->shortName) {
      return jsonApiError(422, "Short name is already taken");
    }
  }
  state.bots.push_back(
      Bot{*shortName, call.caller.company->shortName, *companyAdmin, *overrideAccount});
  // The reply is built from the stored entry, which is the last one because it has just been
  // appended.
  return jsonApi(201, botDocument(state.bots.back()));
}

Reply getBot(State& state, ApiCall& call) {
  for (const auto& bot : state.bots) {
    // A bot of another company gives the same 404 as one that does not exist, so the answer does
    // not reveal it.
    if (bot.shortName == call.path.at("name") && bot.company == call.caller.company->shortName) {
      return jsonApi(200, botDocument(bot));
    }
  }
  return jsonApiError(404, "Bot not found");
}

}  // namespace

// The word in braces is the key under which getBot reads the value, so the two names must stay
// equal.
void addBotRoutes(std::vector<Route>& routes) {
  routes.push_back({"POST", "v2/bots", Access::Account, createBot});
  routes.push_back({"GET", "v2/bots/{name}", Access::Account, getBot});
}

}  // namespace gorv::standin
