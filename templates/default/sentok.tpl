||set||title||Message sent||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Message sent</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<p class="info" role="status">Your message went to the mail server.</p>
<dl class="sent">
<dt>To</dt><dd>||h_to||</dd>
||ifdef||h_cc||
<dt>Cc</dt><dd>||h_cc||</dd>
||endif||
||ifdef||h_bcc||
<dt>Bcc</dt><dd>||h_bcc||</dd>
||endif||
<dt>Date</dt><dd>||h_date||</dd>
</dl>
<p><a href="||action||?cmd=send&amp;utoken=||utoken||">Write another message</a></p>
<p><a href="||action||?cmd=list&amp;fld=0&amp;utoken=||utoken||">Back to your inbox</a></p>
</main>
||include||foot.inc||
