#!/usr/bin/env bash
# A private mail system for the end-to-end tests: Postfix taking mail without a login on
# 127.0.0.1:SMTP_PORT and delivering the domain test.example to Maildirs under DIR/mail,
# and Dovecot serving those Maildirs over IMAP with TLS on 127.0.0.1:IMAP_PORT. Both run
# from DIR with their own configuration, queue and logs; nothing of the system's own mail
# set-up is read or started.
#   mail_system.sh start DIR SMTP_PORT IMAP_PORT USER... (USER:PASSWORD; the first is the sender)
#   mail_system.sh stop DIR
# Mailboxes not named get no Maildir: Postfix accepts mail for them and then bounces it
# to the sender, as a real server does for an unknown user.
set -euo pipefail
export PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH
cmd=$1 dir=$2
postfix_dir=$dir/postfix dovecot_dir=$dir/dovecot mail_dir=$dir/mail

stop() {
  if [ -f "$postfix_dir/main.cf" ]; then postfix -c "$postfix_dir" stop >/dev/null 2>&1 || true; fi
  if [ -f "$dovecot_dir/dovecot.conf" ]; then dovecot -c "$dovecot_dir/dovecot.conf" stop >/dev/null 2>&1 || true; fi
}

if [ "$cmd" = stop ]; then stop; exit 0; fi
[ "$cmd" = start ] || { echo "usage: $0 start|stop DIR ..." >&2; exit 2; }
smtp_port=$3 imap_port=$4
shift 4
[ "$(id -u)" -eq 0 ] || { echo "mail_system.sh: Postfix and Dovecot start only as root" >&2; exit 2; }
for tool in postfix dovecot openssl; do
  command -v "$tool" >/dev/null || { echo "mail_system.sh: $tool is missing (scripts/setup-deps.sh test)" >&2; exit 2; }
done

mkdir -p "$postfix_dir/queue" "$postfix_dir/data" "$dovecot_dir/run" "$dovecot_dir/state" "$mail_dir/test.example"
chmod 755 "$dir" "$postfix_dir" "$dovecot_dir" "$mail_dir"
vmail_uid=$(id -u nobody) vmail_gid=$(id -g nobody)
chown -R "$vmail_uid:$vmail_gid" "$mail_dir"
chown postfix "$postfix_dir/data"

: >"$postfix_dir/mailboxes"
: >"$dovecot_dir/users"
for entry in "$@"; do
  user=${entry%%:*} password=${entry#*:}
  echo "$user@test.example test.example/$user/" >>"$postfix_dir/mailboxes"
  echo "$user@test.example:{PLAIN}$password" >>"$dovecot_dir/users"
done
chmod 644 "$postfix_dir/mailboxes"
chmod 640 "$dovecot_dir/users"
chgrp dovecot "$dovecot_dir/users"

cp /etc/postfix/master.cf "$postfix_dir/master.cf"
cat >"$postfix_dir/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $postfix_dir/queue
data_directory = $postfix_dir/data
maillog_file = $postfix_dir/maillog
maillog_file_prefixes = $dir
myhostname = mail.test.example
mydomain = test.example
myorigin = test.example
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
smtpd_recipient_restrictions = permit_mynetworks, reject
smtpd_reject_unlisted_recipient = no
alias_maps =
alias_database =
local_recipient_maps =
relay_domains =
virtual_mailbox_domains = test.example
virtual_mailbox_base = $mail_dir
virtual_mailbox_maps = texthash:$postfix_dir/mailboxes
virtual_uid_maps = static:$vmail_uid
virtual_gid_maps = static:$vmail_gid
virtual_minimum_uid = 1
smtpd_banner = mail.test.example ESMTP
CONF
postconf -c "$postfix_dir" -F '*/*/chroot = n'
# The SMTP service on our port, nothing on port 25.
postconf -c "$postfix_dir" -X -M smtp/inet
postconf -c "$postfix_dir" -M "127.0.0.1:$smtp_port/inet=127.0.0.1:$smtp_port inet n - n - - smtpd"
postconf -c "$postfix_dir" -M "postlog/unix-dgram=postlog unix-dgram n - n - 1 postlogd"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  -keyout "$dovecot_dir/key.pem" -out "$dovecot_dir/cert.pem" >/dev/null 2>&1
chmod 600 "$dovecot_dir/key.pem"
cat >"$dovecot_dir/dovecot.conf" <<CONF
base_dir = $dovecot_dir/run
state_dir = $dovecot_dir/state
log_path = $dovecot_dir/log
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <$dovecot_dir/cert.pem
ssl_key = <$dovecot_dir/key.pem
auth_mechanisms = plain login
default_internal_user = dovecot
default_login_user = dovenull
first_valid_uid = 1
mail_location = maildir:$mail_dir/%d/%n
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dovecot_dir/users
}
userdb {
  driver = static
  args = uid=$vmail_uid gid=$vmail_gid home=$mail_dir/%d/%n
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = $imap_port
    ssl = yes
  }
}
service stats {
  unix_listener stats-reader {
    mode = 0
  }
  unix_listener stats-writer {
    mode = 0600
  }
}
CONF

stop
postfix -c "$postfix_dir" check >/dev/null 2>&1 || true
postfix -c "$postfix_dir" start
dovecot -c "$dovecot_dir/dovecot.conf"
# Ready when both answer on their ports.
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$smtp_port") 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$imap_port") 2>/dev/null; then
    exit 0
  fi
  sleep 0.1
done
echo "mail_system.sh: the servers did not start; see $postfix_dir/maillog and $dovecot_dir/log" >&2
exit 1
