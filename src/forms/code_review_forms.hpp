// The questions of code review and multi-repo code review creation.
#pragma once

#include "forms/form.hpp"

namespace gorv::forms {

// Each accessor looks its field up at the call, so it gives "" until the question is answered or
// its answer is set beforehand.
class CodeReviewCreate : public BaseForm {
 public:
  CodeReviewCreate();
  std::string Repository() const { return text("repository"); }
  std::string Source() const { return text("source"); }
  std::string Destination() const { return text("destination"); }
  std::string Title() const { return text("title"); }
  std::string Description() const { return text("description"); }
  // An unanswered question reads as false, the same as a no.
  bool Confirmed() const { return flag("confirmation"); }
};

// Has no repository or branch fields; Skip() and AskFor() take the same names as the accessors.
class MultiRepoCodeReviewCreate : public BaseForm {
 public:
  MultiRepoCodeReviewCreate();
  std::string Title() const { return text("title"); }
  std::string Description() const { return text("description"); }
  bool Confirmed() const { return flag("confirmation"); }
};

}  // namespace gorv::forms
