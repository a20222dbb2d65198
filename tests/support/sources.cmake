# One test binary per part of the support library.
foreach(part plist log defaults temporary extensions notification pdf center commandline)
    vc_add_gtest(tst_support_${part} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_support_${part}.cpp
        LIBS vc_support Qt6::Test)
    target_include_directories(tst_support_${part} PRIVATE ${VC_TESTS_INCLUDE_DIR})
endforeach()
