||set||title||Message sent||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
||ifdef||sent_composed||
<h1>Message sent</h1>
||else||
<h1>Forwarded</h1>
||endif||
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<p class="info" role="status">Your message was sent on ||h_date||.</p>
<dl class="sent">
<dt>To</dt><dd>||h_to||</dd>
||ifdef||h_cc||
<dt>Cc</dt><dd>||h_cc||</dd>
||endif||
||ifdef||h_bcc||
<dt>Bcc</dt><dd>||h_bcc||</dd>
||endif||
</dl>
<p><a href="||action||?cmd=send&amp;utoken=||utoken||">Write another message</a></p>
<p><a href="||action||?cmd=list&amp;fld=||fld||&amp;utoken=||utoken||">Back to the folder</a></p>
</main>
||include||foot.inc||
