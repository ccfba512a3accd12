// The page of pfh list --format html around its data, made at build time from page/.
#ifndef PFHTOOL_LIST_PAGE_H
#define PFHTOOL_LIST_PAGE_H

#include <string_view>

// Up to where the data blocks go: the policy, the style and the page's fixed parts.
extern const std::string_view kPageStart;
// After the data: the script, and the end of the page.
extern const std::string_view kPageEnd;

#endif  // PFHTOOL_LIST_PAGE_H
