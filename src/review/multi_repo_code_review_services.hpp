// Services over the server's multi-repo code reviews of one project: create,
// list (including the caller's own), and the three actions.
#pragma once

#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/models.hpp"
#include "session/session.hpp"
#include "util/result.hpp"

namespace gorv::review {

struct MultiRepoCodeReviewCreatorServiceAttrs {
  api::Project Project;
  // One per repository: Repository.ShortName, HeadBranch and BaseBranch.
  std::vector<api::CodeReview> CodeReviews;
  std::string Title;
  std::string Description;
};

class MultiRepoCodeReviewCreatorService {
 public:
  MultiRepoCodeReviewCreatorService(session::Session& session,
                                    MultiRepoCodeReviewCreatorServiceAttrs attrs)
      : client_(api::NewClient(session::apiCredentials(session))), attrs_(std::move(attrs)) {}
  Result<void> Create();
  const api::MultiRepoCodeReview& MultiRepoCodeReview() const { return multiRepoCodeReview_; }

 private:
  api::Client client_;
  MultiRepoCodeReviewCreatorServiceAttrs attrs_;
  api::MultiRepoCodeReview multiRepoCodeReview_;
};

struct MultiRepoCodeReviewLoaderServiceOpts {
  api::Project Project;
  std::string State;     // empty: any state
  long long Number = 0;  // 0: any number
  // Those the caller created plus those holding one of the caller's reviews.
  bool My = false;
};

class MultiRepoCodeReviewLoaderService {
 public:
  MultiRepoCodeReviewLoaderService(session::Session& session,
                                   MultiRepoCodeReviewLoaderServiceOpts opts)
      : client_(api::NewClient(session::apiCredentials(session))), opts_(std::move(opts)) {}
  Result<std::vector<api::MultiRepoCodeReview>> Load();
  // The first one loaded; "Multi-repo code review not found" when there is none.
  Result<api::MultiRepoCodeReview> LoadOne();

 private:
  Result<std::vector<api::MultiRepoCodeReview>> fetchMyMultiCodeReviews(api::Query& query);

  api::Client client_;
  MultiRepoCodeReviewLoaderServiceOpts opts_;
};

struct MultiRepoCodeReviewMergerServiceAttrs {
  bool DeleteBranch = false;
  std::string MergeMethod;
};

// The actions need the review's project short name and number only.
class MultiRepoCodeReviewMergerService {
 public:
  MultiRepoCodeReviewMergerService(session::Session& session,
                                   api::MultiRepoCodeReview multiRepoCodeReview,
                                   MultiRepoCodeReviewMergerServiceAttrs attrs)
      : client_(api::NewClient(session::apiCredentials(session))),
        multiRepoCodeReview_(std::move(multiRepoCodeReview)),
        attrs_(std::move(attrs)) {}
  Result<void> Merge();

 private:
  api::Client client_;
  api::MultiRepoCodeReview multiRepoCodeReview_;
  MultiRepoCodeReviewMergerServiceAttrs attrs_;
};

class MultiRepoCodeReviewReverterService {
 public:
  MultiRepoCodeReviewReverterService(session::Session& session,
                                     api::MultiRepoCodeReview multiRepoCodeReview)
      : client_(api::NewClient(session::apiCredentials(session))),
        multiRepoCodeReview_(std::move(multiRepoCodeReview)) {}
  Result<void> Revert();

 private:
  api::Client client_;
  api::MultiRepoCodeReview multiRepoCodeReview_;
};

class MultiRepoCodeReviewCloserService {
 public:
  MultiRepoCodeReviewCloserService(session::Session& session,
                                   api::MultiRepoCodeReview multiRepoCodeReview)
      : client_(api::NewClient(session::apiCredentials(session))),
        multiRepoCodeReview_(std::move(multiRepoCodeReview)) {}
  Result<void> Close();

 private:
  api::Client client_;
  api::MultiRepoCodeReview multiRepoCodeReview_;
};

std::string projectShortName(const api::MultiRepoCodeReview& review);

}  // namespace gorv::review
