// The test executables' precompiled headers (PCH=ON): the libraries' set and
// GoogleTest, with Qt Test for the executables that link it.
#include "precompiled.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if __has_include(<QTest>)
#include <QSignalSpy>
#include <QTest>
#endif
