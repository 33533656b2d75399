"""Mail as other mailers send it, in the character sets mail uses: each
letter's raw bytes, written the way real mailers write them (RFC 2047
words in the letter's own set, Q and B, folded across lines, adjacent
words; text parts 8bit, quoted-printable or base64, single-part and
inside multiparts, HTML beside plain text), and what Python's email
package decodes from them, the reference every page is compared with."""
import base64
import email
import email.policy
import quopri


def _q_word(text, charset):
    raw = text.encode(charset)
    body = "".join(chr(b) if (0x30 <= b <= 0x39 or 0x41 <= b <= 0x5A or 0x61 <= b <= 0x7A) else
                   "_" if b == 0x20 else f"={b:02X}" for b in raw)
    return f"=?{charset}?Q?{body}?="


def _b_word(text, charset):
    return f"=?{charset}?B?{base64.b64encode(text.encode(charset)).decode()}?="


def _body(text, charset, cte):
    raw = text.replace("\n", "\r\n").encode(charset)
    if cte == "base64":
        enc = base64.encodebytes(raw).decode().replace("\n", "\r\n")
        return enc.encode()
    if cte == "quoted-printable":
        return quopri.encodestring(raw).replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    return raw


# name, charset, subject words (text, Q or B), sender name, body text,
# transfer encoding, layout ("single", "mixed" with a PDF, "alternative"
# with an HTML side)
LETTERS = [
    ("latin1", "iso-8859-1", [("Grüße aus Köln", "Q")], "Jürgen Müller",
     "Grüße aus Köln, lieber Freund.\nDas Wetter ist schön.", "quoted-printable", "single"),
    ("latin2", "iso-8859-2", [("Zażółć gęślą", "Q"), ("jaźń", "Q")], "Łukasz Żółw",
     "Zażółć gęślą jaźń. Pozdrowienia.", "8bit", "mixed"),
    ("latin9", "iso-8859-15", [("Prix: 10 €", "B")], "Émile Œuvre",
     "Le prix est de 10 € pour l'œuvre.", "quoted-printable", "single"),
    ("cp1252", "windows-1252", [("“Quotes” – dashes…", "Q")], "Zoë O’Brien",
     "She said “hello” – then left…", "8bit", "single"),
    ("cp1251", "windows-1251", [("Привет из Москвы", "B")], "Иван Петров",
     "Привет! Как дела?\nВторая строка.", "base64", "mixed"),
    ("koi8r", "koi8-r", [("Отчёт за", "B"), ("неделю", "B")], "Ольга Смирнова",
     "Отчёт готов, смотрите вложение.", "8bit", "mixed"),
    ("iso2022jp", "iso-2022-jp", [("会議のお知らせ", "B")], "山田太郎",
     "来週の会議は月曜日です。\nよろしくお願いします。", "7bit", "single"),
    ("sjis", "shift_jis", [("見積書の件", "B")], "佐藤花子",
     "見積書を送ります。ご確認ください。", "base64", "single"),
    ("eucjp", "euc-jp", [("日本語の件名", "B")], "鈴木一郎",
     "日本語の本文です。", "8bit", "single"),
    ("euckr", "euc-kr", [("안녕하세요", "B")], "김철수",
     "안녕하세요. 회의 자료입니다.", "base64", "alternative"),
    ("gb2312", "gb2312", [("会议通知", "B")], "王小明",
     "明天上午十点开会。", "base64", "single"),
    ("big5", "big5", [("會議通知", "B")], "陳大文",
     "明天上午十點開會。", "quoted-printable", "mixed"),
    ("utf8", "utf-8", [("Ünïcödé ✓ check", "B"), ("– 😀 done", "Q")], "Åsa Ñúñez",
     "Plain ✓ text – with emoji 😀 and Ωmega.\nSecond line.", "base64", "alternative"),
]


def raw_letter(n, user):
    """The bytes of corpus letter n (0-based) as it arrives."""
    name, cs, words, sender, text, cte, layout = LETTERS[n]
    enc = {"Q": _q_word, "B": _b_word}
    subject = "\r\n ".join(enc[k](t, cs) for t, k in words)  # folded between adjacent words
    head = (f"From: {enc['B'](sender, cs)} <{name}@example.net>\r\n"
            f"To: {user}@example.test\r\nSubject: {subject}\r\n"
            f"Date: Tue, 12 Jan 1999 13:04:{n:02d} +0000\r\n"
            f"Message-ID: <{name}.{n}@example.net>\r\n"
            f"References: <earlier.{n}@example.net>\r\nMIME-Version: 1.0\r\n").encode()
    part = (f"Content-Type: text/plain; charset={cs}\r\nContent-Transfer-Encoding: {cte}\r\n\r\n").encode() + \
        _body(text + "\n", cs, cte)
    if layout == "single":
        return head + part
    if layout == "mixed":
        pdf = base64.encodebytes(b"%PDF-1.4\n% test\n" + bytes(range(256))).replace(b"\n", b"\r\n")
        return (head + b'Content-Type: multipart/mixed; boundary="mix"\r\n\r\nThis is a multi-part message.\r\n'
                b"--mix\r\n" + part + b"\r\n--mix\r\n"
                b'Content-Type: application/pdf; name="report.pdf"\r\n'
                b'Content-Disposition: attachment; filename="report.pdf"\r\n'
                b"Content-Transfer-Encoding: base64\r\n\r\n" + pdf + b"--mix--\r\n")
    html = "<html><body><p>" + text.replace("\n", "<br>") + "</p></body></html>\n"
    html_part = (f"Content-Type: text/html; charset={cs}\r\nContent-Transfer-Encoding: base64\r\n\r\n").encode() + \
        _body(html, cs, "base64")
    return (head + b'Content-Type: multipart/alternative; boundary="alt"\r\n\r\n'
            b"--alt\r\n" + part + b"\r\n--alt\r\n" + html_part + b"--alt--\r\n")


def decoded(raw):
    """What Python's email package reads: subject, sender name, message id, plain text."""
    m = email.message_from_bytes(raw, policy=email.policy.default)
    body = m.get_body(("plain",))
    return {"subject": str(m["Subject"]), "from": m["From"].addresses[0].display_name,
            "id": str(m["Message-ID"]), "text": body.get_content().replace("\r\n", "\n")}
