#include "HttpsTestServer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// Every HTTPS client of these tests trusts the loopback test server's own authority, and only it.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vc::net::HttpsClient::setDefaultSslConfiguration(vc::test::HttpsTestServer::clientConfiguration());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
