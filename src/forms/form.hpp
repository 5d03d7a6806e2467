// The form framework in one include: questions, the prompt toolkit, fields,
// forms and the confirmation form.
#pragma once

#include "forms/answer.hpp"
#include "forms/base.hpp"
#include "forms/confirmation.hpp"
#include "forms/field.hpp"
#include "forms/prompt.hpp"
#include "forms/question.hpp"
#include "forms/render.hpp"
#include "forms/terminal.hpp"
