// Under the leak checker (./dev check), what the system's GUI, font, sound
// and browser-engine libraries keep until the process ends is theirs, not a
// leak of ours: those libraries free nothing at exit by design.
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
