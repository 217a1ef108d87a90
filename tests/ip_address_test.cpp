/*
 * Pins which texts parse_ip_address accepts and how to_string writes the accepted ones back.
 */
#include "ip_address.h"

#include <gtest/gtest.h>

namespace {

TEST(IpAddress, StandardTextFormsReadBackTheSame) {
  for (const char* text : {"192.168.137.1", "0.0.0.0", "255.255.255.255", "::1", "fe80::1", "2001:db8::8:800:200c:417a",
                           "::ffff:10.0.0.1"}) {
    auto address = parse_ip_address(text);
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(to_string(*address), text);
  }
  EXPECT_EQ(*parse_ip_address("10.213.1.2"), IpAddress::v4(10, 213, 1, 2));
  EXPECT_TRUE(parse_ip_address("::1")->is_ipv6);
  // Upper-case hex and written-out zero groups are accepted, but to_string gives lower case and
  // shortens the zeros to ::, so only text already in that form comes back unchanged.
  EXPECT_EQ(to_string(*parse_ip_address("2001:DB8:0:0:0:0:0:1")), "2001:db8::1");
}

TEST(IpAddress, OtherTextsAreNotAddresses) {
  for (const char* text : {"", "192.168.1", "192.168.1.256", "01.2.3.4", "1.2.3.4:47800", " 1.2.3.4", "fe80::1%eth0",
                           "tahta.local", "1::2::3"})
    EXPECT_FALSE(parse_ip_address(text)) << text;
}

}  // namespace
