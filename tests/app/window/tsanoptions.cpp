// Qt is not built for ThreadSanitizer, and its painting hands work to its
// own pool threads through locks the sanitizer cannot see. Only memory
// accesses made by Qt's code on its own are left out; every lock and wait,
// and every access of the code built here, is still checked.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
