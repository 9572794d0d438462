#pragma once
// The placeholder avatars, built into the program from resources/avatars
// (drawn by tools/draw-placeholder-avatars): "transparent-no-profile-pic" for
// a comment row, "facebook-default-no-profile-pic" for the latest-comment
// bubble. Shown while an author's picture is missing or failed.
// Also the pictures of the comment simulation's sample people.
#include <string>

#include <QImage>

namespace hv::comments {

// The named placeholder (kRowPlaceholderImage or kBubblePlaceholderImage);
// a null image for any other name.
QImage placeholderAvatar(const char* name);

// The built-in picture of that name ("sample-kai.jpg"); a null image when
// there is none. Read by its content, whatever the name ends in.
QImage builtInPicture(const std::string& name);

}  // namespace hv::comments
