// The tests' precompiled header: the library's, and gtest (see cmake/vt.cmake).
#pragma once
#include <gtest/gtest.h>

#include "vt_pch.h"
