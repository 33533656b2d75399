"""The SMTP fixture records what it receives; its AUTH variant checks the
password."""

import smtplib

import pytest

DATA = b"From: a@example.test\r\nTo: b@example.test\r\nSubject: t\r\n\r\n.leading dot\r\nline\r\n"


def test_records_envelope_and_data(smtp_server):
    with smtplib.SMTP(smtp_server.host, smtp_server.port, timeout=10) as s:
        s.sendmail("a@example.test", ["b@example.test", "c@example.test"], DATA)
        s.sendmail("x@example.test", ["y@example.test"], b"Subject: 2\r\n\r\nsecond\r\n")
    got = smtp_server.wait_for_messages(2)
    assert len(got) == 2
    assert got[0].mail_from == "a@example.test"
    assert got[0].rcpt_tos == ["b@example.test", "c@example.test"]
    assert got[0].data == DATA
    assert got[0].auth_login is None
    assert got[1].mail_from == "x@example.test"


def test_auth_login_right_password_is_accepted(smtp_auth_server):
    with smtplib.SMTP(smtp_auth_server.host, smtp_auth_server.port, timeout=10) as s:
        s.ehlo()
        assert "LOGIN" in s.esmtp_features.get("auth", "").split()
        s.login(smtp_auth_server.user, smtp_auth_server.password)
        s.sendmail("a@example.test", ["b@example.test"], DATA)
    (msg,) = smtp_auth_server.wait_for_messages(1)
    assert msg.auth_login == smtp_auth_server.user
    assert msg.data == DATA


@pytest.mark.parametrize("user,password", [("smtpuser", "wrong"), ("other", "smtp-secret")])
def test_auth_login_wrong_credentials_are_refused(smtp_auth_server, user, password):
    with smtplib.SMTP(smtp_auth_server.host, smtp_auth_server.port, timeout=10) as s:
        with pytest.raises(smtplib.SMTPAuthenticationError):
            s.login(user, password)
        with pytest.raises(smtplib.SMTPException):
            s.sendmail("a@example.test", ["b@example.test"], DATA)
    assert smtp_auth_server.messages() == []
