// The test executables' precompiled headers (PCH=ON): the libraries' set and
// GoogleTest, with Qt Test's signal spy for the executables that link it
// (<QTest> itself stays out: it brings in <QGuiApplication>, which declares
// X11's Display in the global namespace).
#include "precompiled.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if __has_include(<QSignalSpy>)
#include <QSignalSpy>
#endif
