// Version comparison. The input holds up to three versions, one per line; the comparison must be
// an order: each version equals itself, swapping the two sides flips the sign, and a > b > c
// gives a > c.
#include "FuzzSupport.h"
#include "Profiler.h"

namespace {
Profiler *s_profiler = nullptr;

int compare(const QString &a, const QString &b)
{
    const int result = s_profiler->versionCompare(a, b);
    if (result < -1 || result > 1)
        FuzzSupport::fail("result outside -1..1:", a + QStringLiteral(" | ") + b);
    return result;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::init(argc, argv);
    s_profiler = new Profiler(QStringLiteral("https://catalogue.test/"),
                              QStringLiteral("config/01_MacOS.csv"), QStringLiteral(","),
                              QStringLiteral("data/software/macos/"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList parts = QString::fromUtf8(reinterpret_cast<const char *>(data),
                                                static_cast<qsizetype>(size))
                                  .split(QLatin1Char('\n'));
    const QString a = parts.value(0);
    const QString b = parts.value(1);
    const QString c = parts.value(2);

    if (compare(a, a) != 0)
        FuzzSupport::fail("a version differs from itself:", a);
    if (compare(a, b) != -compare(b, a))
        FuzzSupport::fail("not antisymmetric:", a + QStringLiteral(" | ") + b);
    if (compare(a, b) == 1 && compare(b, c) == 1 && compare(a, c) != 1)
        FuzzSupport::fail("not transitive:", a + QStringLiteral(" | ") + b + QStringLiteral(" | ") + c);
    return 0;
}
