// The web page's HTML, made on the server: every value shown goes through
// HtmlEscape (text and attribute values alike), every link's query through
// UrlEncode. The pages load one script and one style sheet of the server's
// own (/app.js, /style.css), nothing from elsewhere.
//
// Thread: any (pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/cardrecord/call_store.h"
#include "tools/cardrecord/line_view.h"

namespace cardrecord::web {

std::string HtmlEscape(const std::string& s);
std::string UrlEncode(const std::string& s);

std::string LoginPage(const std::string& message);
std::string CallListPage(const CallFilter& filter, const std::vector<StoredCall>& calls, int64_t total,
                         const std::string& message);
std::string CallPage(const StoredCall& call);
std::string LinesPage(const std::vector<LineView>& lines);
std::string ErrorPage(int status, const std::string& message);

// The JSON the API answers with.
std::string CallJson(const StoredCall& call);
std::string CallListJson(const CallFilter& filter, const std::vector<StoredCall>& calls, int64_t total);
std::string LinesJson(const std::vector<LineView>& lines);
std::string ErrorJson(const std::string& message);

extern const char kScript[];
extern const char kStyle[];

}  // namespace cardrecord::web
