// The property-list reader. The input is the content of an Info.plist; both version keys are read.
#include "FuzzSupport.h"
#include "SysProfiler.h"

namespace {
SysProfiler *s_scanner = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::init(argc, argv);
    s_scanner = new SysProfiler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeScratch(data, size);
    s_scanner->findPlistValue(path, QStringLiteral("CFBundleShortVersionString"));
    s_scanner->findPlistValue(path, QStringLiteral("CFBundleLongVersionString"));
    return 0;
}
