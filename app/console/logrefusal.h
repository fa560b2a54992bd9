#pragma once
// How a --log or --record file is refused, for each system's LogFile::Open.

#include <string>

#include "surface/result.h"

namespace kelvane {

// "cannot open the WHAT 'PATH': WHY"; `cause`: the system's own text, when
// `why` is it.
Failure LogRefusal(const std::string& what, const std::string& path, const std::string& why,
                   std::string cause = {});
// The refusal whose reason is what the system said.
Failure LogSystemRefusal(const std::string& what, const std::string& path, const std::string& said);

}  // namespace kelvane
