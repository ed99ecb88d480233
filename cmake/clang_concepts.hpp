// Included first in every C++ file that clang 16 to 18 compile. These
// versions have the conditionally trivial special members that libstdc++'s
// <expected> is written with, but still report the older value of
// __cpp_concepts, so the header would hide std::expected. The value they
// should report is set here, once, before any header looks at it.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wbuiltin-macro-redefined"
#undef __cpp_concepts
#define __cpp_concepts 202002L
#pragma clang diagnostic pop
