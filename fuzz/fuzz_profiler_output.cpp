// The parser of the system_profiler output, fed the bytes a scan reads from the tool.
#include "FuzzSupport.h"
#include "SysProfiler.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InfoTable table;
    SysProfiler::parseSystemProfilerOutput(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)),
        table);

    // A block is stored only with a field, and a key ends at the first colon-space.
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.value().isEmpty())
            FuzzSupport::fail("application stored without fields:", it.key());
        const QStringList keys = it.value().keys();
        for (const QString &key : keys) {
            if (key.contains(QLatin1String(": ")))
                FuzzSupport::fail("key holding a colon-space:", key);
        }
    }
    return 0;
}
