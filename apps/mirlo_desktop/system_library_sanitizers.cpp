// The sanitizers of ./dev check look at our code, not at the system's GUI,
// font, sound and browser-engine libraries, which are not built for them.
//
// Leaks: what those libraries keep until the process ends is theirs; they
// free nothing at exit by design.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libcairo.so\n"
           "leak:libpango\n"
           "leak:libharfbuzz.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgdk-3.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk_pixbuf-2.0.so\n"
           "leak:libatk\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libsoup-3.0.so\n"
           "leak:libSDL2\n"
           "leak:libasound.so\n"
           "leak:libX11.so\n"
           "leak:libEGL\n"
           "leak:libGL\n"
           "leak:libdbus\n";
}

// Races: those libraries synchronise with atomics the thread checker cannot
// see, since they are not instrumented; only what they do among their own
// threads is left out.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libgdk-3.so\n"
           "called_from_lib:libgtk-3.so\n"
           "called_from_lib:libwebkit2gtk-4.1.so\n"
           "called_from_lib:libjavascriptcoregtk-4.1.so\n"
           "called_from_lib:libsoup-3.0.so\n"
           "called_from_lib:libfontconfig.so\n"
           "called_from_lib:libSDL2\n"
           "called_from_lib:libasound.so\n"
           "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libwebkit2gtk-4.1.so\n"
           "race:libjavascriptcoregtk-4.1.so\n"
           "race:libSDL2\n"
           "race:libasound.so\n";
}
