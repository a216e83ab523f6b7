#include "zd/os/ZdOsCodePage.h"

// File names and texts are bytes here: there is nothing to translate.

bool ZdOsHasAnsiCodePage() { return false; }

std::string ZdOsAnsiCodePageName() { return std::string(); }

bool ZdOsAnsiToUtf8(const std::string&, std::string*) { return false; }

bool ZdOsUtf8ToAnsi(const std::string&, std::string*) { return false; }
