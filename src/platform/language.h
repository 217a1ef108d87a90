// The user's language for what the system itself says: its error texts and
// the texts of the toolkits it brings (the file dialog's, say).
#pragma once

namespace platform {

// Takes the user's language for the system's messages, and the character
// types that go with it (always UTF-8). Numbers, dates, sorting and the rest
// keep their fixed form, so nothing the program writes or reads (stored
// files, the log, the wire) changes with the user. Once, at start, before
// any other thread runs.
void use_user_language();

}  // namespace platform
