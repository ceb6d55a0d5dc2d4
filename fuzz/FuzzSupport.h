#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares: a quiet Qt with an application object, HOME and PATH pointed at a
// private scratch folder, and one scratch file that each input is written to.
namespace FuzzSupport {

// Called once from LLVMFuzzerInitialize.
void init(int *argc, char ***argv);

// The input as the content of the scratch file; returns its path.
QString writeScratch(const uint8_t *data, size_t size);
QString writeScratch(const QByteArray &content);

// Stops the run the way a sanitizer would, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char *what, const QString &detail = QString());

} // namespace FuzzSupport
