// The tests' precompiled header: the library's, and gtest (see cmake/vt.cmake).
#pragma once
#include "vt_pch.h"

#include <gtest/gtest.h>
