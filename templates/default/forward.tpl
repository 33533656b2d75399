||set||title||Forward||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Forward ||nfwd|| message(s)</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
||ifdef||h_subject_raw||
<p>Message: ||h_subject_raw||</p>
||endif||
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="cmd" value="doforward">
<input type="hidden" name="fld" value="||fld||">
<input type="hidden" name="fwd_list" value="||fwd_list||">
<label>To (addresses or address-book names, separated by commas)
<input type="text" name="to" autocomplete="email" autocapitalize="none" spellcheck="false">
</label>
<label>Or pick from your address book (used when To is empty)
<select name="tolist"><option>||tolist||</option></select>
</label>
<label>Cc
<input type="text" name="cc" autocapitalize="none" spellcheck="false">
</label>
<label>Bcc
<input type="text" name="bcc" autocapitalize="none" spellcheck="false">
</label>
<label>Subject (empty: the message's own)
<input type="text" name="subject">
</label>
<label>Note in front of the message
<textarea name="fwd_note" rows="5"></textarea>
</label>
<label class="check"><input type="checkbox" name="v_myfrom" value="on"> Send as me (my address replaces the sender's)</label>
<label class="check"><input type="checkbox" name="send_autocc" value="on"> Send me a copy</label>
<label class="check"><input type="checkbox" name="action_senddel" value="on"> Delete the message(s) once forwarded</label>
<div class="buttons">
<button type="submit" name="doforward" value="on">Forward</button>
</div>
</form>
</main>
||include||foot.inc||
