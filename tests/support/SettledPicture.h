#pragma once
// Looking at a picture that may still be changing: a window the window
// manager still places or sizes, a preview still laying out, overlays that
// load one after another, a control repainted a moment after the log names
// its new state. One picture read once can catch it half way. Instead, fresh
// pictures are taken until what the test expects of one holds, or a generous
// deadline passes; the test then checks that last picture, so a failure still
// prints its measures. When no picture held, the last one is kept among the
// test's artifacts for a person to look at.
#include <QImage>
#include <QString>
#include <filesystem>
#include <functional>

#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {

struct PictureLook {
    QImage picture;     // the last picture taken (null when none could be taken)
    bool held = false;  // whether what was expected held for it
};

// How a look waits: waitUntil, or a wait that also runs the test's own event loops.
using ConditionWait = std::function<bool(const std::function<bool()>&, double)>;

// Takes pictures with `take` until `holds` answers true for one or `seconds`
// pass. When none held, the last is saved as `keepAs` and kept as an artifact.
inline PictureLook lookUntil(const std::function<QImage()>& take, const std::function<bool(const QImage&)>& holds,
                             const std::filesystem::path& keepAs, double seconds = kGenerousSeconds,
                             const ConditionWait& wait = waitUntil) {
    PictureLook look;
    look.held = wait(
        [&] {
            look.picture = take();
            return !look.picture.isNull() && holds(look.picture);
        },
        seconds);
    if (!look.held && !look.picture.isNull() && look.picture.save(QString::fromStdString(keepAs.string())))
        keepArtifact(keepAs);
    return look;
}

}  // namespace hv::test
