// The sanitizer build (-DBRIVALO_SANITIZE=ON) reports leaks at exit. Those
// made inside other libraries (x265 behind libheif's encoder, Qt's platform
// plug-in and screens) are theirs: only ours fail the run. Without the
// sanitizer nothing calls this.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx265\n"
           "leak:libqoffscreen\n"
           "leak:QScreen::QScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n";
}
