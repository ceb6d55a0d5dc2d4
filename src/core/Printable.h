#pragma once

#include <QString>

// Text from outside (a catalogue, a server) shown on one line: every control character written out
// as \xNN, so that a line stays one line and a terminal takes nothing in it as a command.
QString printable(const QString &text);
