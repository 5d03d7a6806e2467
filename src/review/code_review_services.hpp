// Services over the server's code reviews of one project: create, list, and
// the four actions. Each holds an API client for the caller's session.
#pragma once

#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/models.hpp"
#include "session/session.hpp"
#include "util/result.hpp"

namespace gorv::review {

struct CodeReviewCreatorServiceAttrs {
  api::Project Project;
  api::Repository Repository;
  std::string Title;
  std::string Description;
  std::string HeadBranch;
  std::string BaseBranch;
};

class CodeReviewCreatorService {
 public:
  CodeReviewCreatorService(session::Session& session, CodeReviewCreatorServiceAttrs attrs)
      : client_(api::NewClient(session::apiCredentials(session))), attrs_(std::move(attrs)) {}
  Result<void> Create();
  const api::CodeReview& CodeReview() const { return codeReview_; }

 private:
  api::Client client_;
  CodeReviewCreatorServiceAttrs attrs_;
  api::CodeReview codeReview_;
};

struct CodeReviewLoaderServiceOpts {
  api::Project Project;
  std::string State;       // empty: any state
  std::string ReviewType;  // empty or "all": any type
  long long Number = 0;    // 0: any number
  bool My = false;         // only the caller's reviews of the project
};

class CodeReviewLoaderService {
 public:
  CodeReviewLoaderService(session::Session& session, CodeReviewLoaderServiceOpts opts)
      : client_(api::NewClient(session::apiCredentials(session))), opts_(std::move(opts)) {}
  Result<std::vector<api::CodeReview>> Load();
  // The first review loaded; "Code review not found" when there is none.
  Result<api::CodeReview> LoadOne();

 private:
  api::Client client_;
  CodeReviewLoaderServiceOpts opts_;
};

struct CodeReviewMergerServiceAttrs {
  bool DeleteBranch = false;
  std::string MergeMethod;
};

// The actions need the review's project short name and number only.
class CodeReviewMergerService {
 public:
  CodeReviewMergerService(session::Session& session, api::CodeReview codeReview,
                          CodeReviewMergerServiceAttrs attrs)
      : client_(api::NewClient(session::apiCredentials(session))),
        codeReview_(std::move(codeReview)),
        attrs_(std::move(attrs)) {}
  Result<void> Merge();

 private:
  api::Client client_;
  api::CodeReview codeReview_;
  CodeReviewMergerServiceAttrs attrs_;
};

class CodeReviewReverterService {
 public:
  CodeReviewReverterService(session::Session& session, api::CodeReview codeReview)
      : client_(api::NewClient(session::apiCredentials(session))),
        codeReview_(std::move(codeReview)) {}
  Result<void> Revert();

 private:
  api::Client client_;
  api::CodeReview codeReview_;
};

class CodeReviewCloserService {
 public:
  CodeReviewCloserService(session::Session& session, api::CodeReview codeReview)
      : client_(api::NewClient(session::apiCredentials(session))),
        codeReview_(std::move(codeReview)) {}
  Result<void> Close();

 private:
  api::Client client_;
  api::CodeReview codeReview_;
};

class CodeReviewReopenerService {
 public:
  CodeReviewReopenerService(session::Session& session, api::CodeReview codeReview)
      : client_(api::NewClient(session::apiCredentials(session))),
        codeReview_(std::move(codeReview)) {}
  Result<void> Reopen();

 private:
  api::Client client_;
  api::CodeReview codeReview_;
};

// The project short name of a review, empty when the listing did not expand it.
std::string projectShortName(const api::CodeReview& review);

}  // namespace gorv::review
