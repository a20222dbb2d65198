# One test binary per part of the core support library: tst_support_<part> from <File>Test.cpp.
foreach(test plist:Plist log:Log defaults:UserDefaults temporary:Temporary extensions:Extensions
        notification:HelperNotification pdf:PdfSignature center:SupportCenter commandline:CommandLine)
    string(REPLACE ":" ";" test ${test})
    list(GET test 0 part)
    list(GET test 1 file)
    vc_add_gtest(tst_support_${part} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${file}Test.cpp
        LIBS vc_support Qt6::Test)
    target_include_directories(tst_support_${part} PRIVATE ${VC_TESTS_INCLUDE_DIR})
endforeach()
