#pragma once
// WebKit content-blocker rules that let the page load nothing but the files
// below its own folder: every load is blocked, then loads whose URL starts
// with the folder's file URL are let through. This is how the Linux shell
// limits the page's reads to the Dashboard folder.

#include <string>
#include <string_view>

namespace qh::shell::gtk {

// The rule list (JSON) for `folderURL`, a file URL ending in "/".
std::string folderOnlyRules(std::string_view folderURL);

} // namespace qh::shell::gtk
