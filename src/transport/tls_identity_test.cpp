/*
 * Generates certificates in memory and examines them through their DER encoding alone, the form in
 * which a peer receives them. One test parses a single certificate and holds its fields against
 * fixed expectations; the other makes two and shows that neither serial nor key is shared. A
 * failed parse comes back as a null pointer, so the tests assert on it before they look inside.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "transport/openssl_util.h"
#include "transport/tls.h"

namespace velmora::transport {
namespace {

// d2i_X509 moves the pointer it is given past the bytes it read, so it works on a local copy.
// Malformed input gives a null result.
X509Ptr Parse(std::span<const std::byte> der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// timegm takes the fields as UTC, which is how ASN1_TIME_to_tm fills them; mktime would shift the
// result by the local time zone.
std::time_t ToTime(const ASN1_TIME* t) {
  std::tm tm{};
  EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
  return timegm(&tm);
}

bool ExtensionCritical(X509* cert, int nid) {
  const int index = X509_get_ext_by_NID(cert, nid, -1);
  return index >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, index)) == 1;
}

TEST(TLSIdentity, CertificateHasExactlyTheAgreedFields) {
  // The clock is read on both sides of the call because the exact second of generation is unknown;
  // the validity checks below accept the whole range between the two readings.
  const std::time_t before = std::time(nullptr);
  auto identity = GenerateInMemoryTLSCert();
  ASSERT_TRUE(identity) << identity.error().Text();
  const std::time_t after = std::time(nullptr);
  X509Ptr cert = Parse(identity->CertificateDer());
  ASSERT_TRUE(cert);

  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);

  BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr));
  ASSERT_TRUE(serial);
  EXPECT_FALSE(BN_is_negative(serial.get()));
  // An upper bound, not an equality: leading zero bits shorten the number. A first byte of 0x01
  // followed by 14 others gives 113 bits.
  EXPECT_LE(BN_num_bits(serial.get()), 120);

  for (const X509_NAME* name :
       {X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())}) {
    ASSERT_EQ(X509_NAME_entry_count(name), 1);
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, 0);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), NID_commonName);
    const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(entry);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)),
                          static_cast<std::size_t>(ASN1_STRING_length(cn))),
              "Corvanta Velmora");
  }

  const std::time_t not_before = ToTime(X509_get0_notBefore(cert.get()));
  const std::time_t not_after = ToTime(X509_get0_notAfter(cert.get()));
  EXPECT_GE(not_before, before - 3600);
  EXPECT_LE(not_before, after - 3600);
  EXPECT_GE(not_after, before + 87'600L * 3600);
  EXPECT_LE(not_after, after + 87'600L * 3600);

  // Without the extension X509_get_key_usage returns all bits set, so this equality also proves
  // that the extension is present.
  EXPECT_EQ(X509_get_key_usage(cert.get()),
            std::uint32_t{KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT});
  EXPECT_TRUE(ExtensionCritical(cert.get(), NID_key_usage));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), std::uint32_t{XKU_SSL_SERVER});
  EXPECT_GE(X509_get_ext_by_NID(cert.get(), NID_basic_constraints, -1), 0);
  EXPECT_EQ(X509_check_ca(cert.get()), 0);
  EXPECT_LT(X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1), 0);

  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char group[64] = {};
  std::size_t group_len = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, &group_len), 1);
  EXPECT_EQ(OBJ_sn2nid(group), NID_X9_62_prime256v1);

  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
  // The certificate is self-signed, so its signature must verify with the very key it carries.
  EXPECT_EQ(X509_verify(cert.get(), key), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
}

TEST(TLSIdentity, EveryIdentityHasItsOwnKeyAndSerial) {
  auto a = GenerateInMemoryTLSCert();
  auto b = GenerateInMemoryTLSCert();
  ASSERT_TRUE(a && b);
  X509Ptr ca = Parse(a->CertificateDer());
  X509Ptr cb = Parse(b->CertificateDer());
  ASSERT_TRUE(ca && cb);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(ca.get()), X509_get0_serialNumber(cb.get())),
            0);
  EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(ca.get()), X509_get0_pubkey(cb.get())), 1);
}

}  // namespace
}  // namespace velmora::transport
