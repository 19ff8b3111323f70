#pragma once

#include <string>

#include "server/pages/page_frame.h"

namespace game_server {

// The notices that the app shows in its information view (a native markup
// view, so plain HTML: no bridge script, no style sheet). `page=archive`
// shows the older notices. It has a heading, paragraphs, a list, a picture,
// a link to the archive (this origin) and one to the support site (another).
std::string NoticePage(const QueryParams& query);

// The notices' banner picture: a small PNG made when first asked for.
const std::string& NoticeBannerPng();

}  // namespace game_server
