// The address that the HTTP reader asks for, as libcurl's URL parser reads
// what the user typed.
#pragma once

#include <string>
#include <string_view>

// The address without its surrounding blanks and its fragment, as libcurl
// writes it back; empty when it is not an absolute http or https address
// with a host.
std::string HttpRequestAddress(std::string_view address);
