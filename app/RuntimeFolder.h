#pragma once

#include <QString>

// Qt keeps sockets and locks in the user's runtime folder and warns on the
// terminal when XDG_RUNTIME_DIR is unset or unusable (as under su, sudo or a
// bare X server). Called before the application object exists.
class RuntimeFolder final
{
public:
    // Leaves a usable XDG_RUNTIME_DIR alone; otherwise points it at a private
    // folder of this user under the temporary folder, made when needed; one
    // found there that is not ours or not private is refused. Returns the
    // folder in use, empty when none could be had (Qt then warns as before).
    static QString Prepare();
    // A folder that exists, belongs to this user and only this user may enter.
    static bool Usable(const QString& folder);
};
