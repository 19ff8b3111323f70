# -Wnull-dereference is left out: with GCC 12 it fires inside libstdc++'s
# inlined stream and shared-pointer code, never on ours. -Wrestrict is off
# because GCC 12 reports it for `"text" + std::string` in optimised builds
# (a known false positive of that release).
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
                    -Wcast-align -Woverloaded-virtual -Wformat=2 -Wno-restrict)
