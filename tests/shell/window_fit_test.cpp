// A new window's size against the work area of the screen it opens on.

#include "shell/window_fit.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// In both sizings the window size comes first and its minimum second, each as width, then height.
struct FitCase {
    // This also becomes part of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    shell::WindowSizing configured;
    shell::PixelSize work_area;
    shell::WindowSizing fitted;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class WindowFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(WindowFit, KeepsWhatFitsAndBoundsTheRest) {
    const FitCase& c = GetParam();
    EXPECT_EQ(shell::fit_to_work_area(c.configured, c.work_area), c.fitted);
}

// Width and height are bounded separately: in OnlyTooTall 1200 fits into 1366 and stays, while 980
// drops to 728. The minimum is bounded too, since 1000x680 on an 800x600 screen would otherwise
// exceed the window itself. A work area of 0x0 means unknown and changes nothing; taken as a limit
// it would shrink the window to nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFit,
    ::testing::Values(
        FitCase{"FitsAsConfigured", {{1500, 980}, {1000, 680}}, {1920, 1050}, {{1500, 980}, {1000, 680}}},
        FitCase{"ExactlyTheWorkArea", {{1280, 800}, {1000, 680}}, {1280, 800}, {{1280, 800}, {1000, 680}}},
        FitCase{"LargerThanASmallScreen", {{1500, 980}, {1000, 680}}, {1280, 800}, {{1280, 800}, {1000, 680}}},
        FitCase{"OnlyTooTall", {{1200, 980}, {1000, 680}}, {1366, 728}, {{1200, 728}, {1000, 680}}},
        FitCase{"MinimumLargerThanTheScreen", {{1500, 980}, {1000, 680}}, {800, 600}, {{800, 600}, {800, 600}}},
        FitCase{"NoMinimumStaysNone", {{1500, 980}, {0, 0}}, {1024, 768}, {{1024, 768}, {0, 0}}},
        FitCase{"UnknownWorkArea", {{1500, 980}, {1000, 680}}, {0, 0}, {{1500, 980}, {1000, 680}}}),
    [](const ::testing::TestParamInfo<FitCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
