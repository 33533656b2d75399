||set||title||Change password||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Change password</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
||ifdef||info_msg||
<p class="info" role="status">||info_msg||</p>
||endif||
<p>The new password is changed on the mail server and kept here for this mailbox.</p>
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="pop_name" value="||pop_name||">
<input type="hidden" name="pop_user" value="||pop_user||">
<dl class="sent">
<dt>Mail server</dt><dd>||pop_name||</dd>
<dt>User name</dt><dd>||pop_user||</dd>
</dl>
<label>Current password
<input type="password" name="old_pass" value="" autocomplete="current-password">
</label>
<label>New password
<input type="password" name="new_pass1" value="" autocomplete="new-password">
</label>
<label>New password again
<input type="password" name="new_pass2" value="" autocomplete="new-password">
</label>
<div class="buttons">
<button type="submit" name="do_ch_pass" value="Change">Change password</button>
<a href="||action||?cmd=config&amp;utoken=||utoken||">Back to the settings</a>
</div>
</form>
</main>
||include||foot.inc||
