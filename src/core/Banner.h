#pragma once

// The seven INFO lines that open every run's log, right after its header.
void logStartBanner();
