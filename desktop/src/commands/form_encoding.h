#pragma once
// Form encoding (application/x-www-form-urlencoded) as web pages write and read it: the query of a
// request to the local server, and the file name an app sends in a request header.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevora {

// Pairs joined by "&", key and value by "="; letters, digits and "*-._" stay, a space becomes "+",
// every other byte of the UTF-8 text a percent escape. No pairs give the empty text.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// One value read as a query parameter: it ends at the first "&" or "#", "+" stands for a space,
// percent escapes are decoded, and what is not UTF-8 afterwards becomes U+FFFD.
std::string form_decode_value(std::string_view value);

}  // namespace brevora
