#include "sorting/sorter.h"

namespace quillow::sorting {

void sort_files(SortingWindow& window, bool /*dry_run*/)
{
    window.enable_run_buttons();
}

} // namespace quillow::sorting
