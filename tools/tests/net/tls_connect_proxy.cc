#include "tools/tests/net/tls_connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

namespace vantorel::tools::testing {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("tls proxy: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`: the authority's own (self-signed) when `issuer`
// is null, else one for the name `host` signed by the authority.
Cert make_certificate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const std::string& host, long serial) {
  Cert cert(X509_new());
  require(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string common = issuer == nullptr ? "vantorel test proxy authority" : host;
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1,
                             0);
  X509* signer = issuer == nullptr ? cert.get() : issuer;
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, ("DNS:" + host).c_str());
  }
  require(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signature");
  return cert;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct TlsConnectProxy::Tls {
  Key authority_key;
  Cert authority;
  Key leaf_key;
  std::map<std::string, Cert> leaves;
  SSL_CTX* context = nullptr;
  long serial = 1;
  std::set<int> open;  // client sockets of running relays

  ~Tls() {
    if (context != nullptr) SSL_CTX_free(context);
  }
};

TlsConnectProxy::TlsConnectProxy(const std::filesystem::path& dir) : tls_(std::make_unique<Tls>()) {
  tls_->authority_key.reset(EVP_EC_gen("P-256"));
  tls_->leaf_key.reset(EVP_EC_gen("P-256"));
  require(tls_->authority_key && tls_->leaf_key, "keys");
  tls_->authority = make_certificate(tls_->authority_key.get(), nullptr, tls_->authority_key.get(), "", tls_->serial++);
  tls_->context = SSL_CTX_new(TLS_server_method());
  require(tls_->context != nullptr, "context");

  authority_pem_ = dir / "test-authority.pem";
  BIO* out = BIO_new_file(authority_pem_.c_str(), "w");
  require(out != nullptr, "authority file");
  const bool written = PEM_write_bio_X509(out, tls_->authority.get()) == 1;
  BIO_free(out);
  require(written, "authority file");

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(listener_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  require(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0, "bind");
  require(::listen(listener_, 64) == 0, "listen");
  socklen_t length = sizeof(address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  require(::pipe2(stop_pipe_, O_CLOEXEC) == 0, "pipe");
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsConnectProxy::~TlsConnectProxy() {
  (void)!::write(stop_pipe_[1], "x", 1);
  acceptor_.join();
  std::vector<std::thread> relays;
  {
    base::MutexLock lock(mutex_);
    // A relay blocked in a read of its client is woken.
    for (int fd : tls_->open) ::shutdown(fd, SHUT_RDWR);
    relays.swap(relays_);
  }
  for (auto& relay : relays) relay.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void TlsConnectProxy::map(const std::string& host, std::uint16_t port) {
  base::MutexLock lock(mutex_);
  tls_->leaves[host] =
      make_certificate(tls_->leaf_key.get(), tls_->authority.get(), tls_->authority_key.get(), host, tls_->serial++);
  hosts_[host] = port;
}

std::string TlsConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TlsConnectProxy::connects() const {
  base::MutexLock lock(mutex_);
  return connects_;
}

void TlsConnectProxy::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    base::MutexLock lock(mutex_);
    tls_->open.insert(client);
    relays_.emplace_back([this, client] { serve(client); });
  }
}

void TlsConnectProxy::serve(int client) {
  // A write to a peer that went away fails with EPIPE instead of ending
  // the test program.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  SSL* ssl = nullptr;
  int backend = -1;
  auto finish = [&] {
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    if (backend >= 0) ::close(backend);
    base::MutexLock lock(mutex_);
    tls_->open.erase(client);
    ::close(client);
  };

  // The CONNECT request's head.
  std::string head;
  char buffer[16384];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
    const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
    if (n <= 0) return finish();
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  if (!line.starts_with("CONNECT ")) return finish();
  const std::string target(line.substr(8, line.find(' ', 8) - 8));
  const std::string host = target.substr(0, target.rfind(':'));
  std::optional<std::uint16_t> port;
  X509* leaf = nullptr;
  {
    base::MutexLock lock(mutex_);
    connects_.push_back(target);
    if (auto it = hosts_.find(host); it != hosts_.end()) {
      port = it->second;
      leaf = tls_->leaves.at(host).get();
    }
  }
  if (!port) {
    constexpr std::string_view refused = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    send_all(client, refused.data(), refused.size());
    return finish();
  }
  constexpr std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (!send_all(client, established.data(), established.size())) return finish();

  ssl = SSL_new(tls_->context);
  if (ssl == nullptr || SSL_use_certificate(ssl, leaf) != 1 || SSL_use_PrivateKey(ssl, tls_->leaf_key.get()) != 1 ||
      SSL_set_fd(ssl, client) != 1 || SSL_accept(ssl) != 1) {
    ERR_clear_error();
    return finish();
  }
  backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(*port);
  if (backend < 0 || ::connect(backend, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return finish();

  while (true) {
    bool from_client = SSL_pending(ssl) > 0;
    bool from_backend = false;
    if (!from_client) {
      pollfd fds[3] = {{client, POLLIN, 0}, {backend, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[2].revents != 0) break;
      from_client = fds[0].revents != 0;
      from_backend = fds[1].revents != 0;
    }
    if (from_client) {
      const int n = SSL_read(ssl, buffer, sizeof(buffer));
      if (n <= 0 || !send_all(backend, buffer, static_cast<std::size_t>(n))) break;
    }
    if (from_backend) {
      const ssize_t n = ::recv(backend, buffer, sizeof(buffer), 0);
      if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) != n) break;
    }
  }
  ERR_clear_error();
  finish();
}

}  // namespace vantorel::tools::testing
