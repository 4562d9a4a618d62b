#pragma once
// WebKit content-blocker rules that let the page load nothing but the files
// below its own folder: every load is blocked, then loads whose URL starts
// with the folder's file URL are let through. This is how the Linux shell
// limits the page's reads to the Dashboard folder. A last rule blocks every
// load in a child frame, so no document can be placed in a frame of the page:
// WebKitGTK does not tell which frame posted a script message, so only the
// main frame may hold a document that could post.

#include <string>
#include <string_view>

namespace qh::shell::gtk {

// The rule list (JSON) for `folderURL`, a file URL ending in "/".
std::string folderOnlyRules(std::string_view folderURL);

} // namespace qh::shell::gtk
