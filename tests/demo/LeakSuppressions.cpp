// Read by LeakSanitizer at start-up: allocations libraries keep for the whole process.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  // fontconfig's configuration cache, made when Qt first looks up a font.
  return "leak:libfontconfig.so\n";
}
